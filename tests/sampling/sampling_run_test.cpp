// The sampling run, driven with fakes that write every call into one log, and once end to end
// against the stand-in viewer.
#include "sampling/SamplingRun.h"

#include "globe/OleErrors.h"
#include "platform/com/ComPtr.h"
#include "platform/globeviewer/GlobeObjects.h"
#include "platform/globeviewer/StandInGlobeViewer.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "sampling/NumberTexts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velmora;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using velmora::com::ComPtr;

namespace {

using Log = std::vector<std::string>;

// Seventeen significant digits tell any two doubles apart, so comparing log texts compares values
// exactly: 1001 prints as "1001", while a neighbouring double prints a long fraction.
std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// ---- the point source

struct Cell {
    // The kind decides how FloatValue treats the cell. The two empty kinds are separate because an
    // empty numeric cell reads as 0, while an empty text cell goes through text conversion and
    // fails there.
    enum Kind { Number, Text, EmptyNumber, EmptyText } kind;
    double number = 0.0;
    std::string text; // the number's text in a numeric column, the cell's text in a text one
};
// The number and its text are given separately, so a test can tell which of the two the run took:
// 2.0 goes to the viewer as a number, and "2" goes into the line as text.
Cell NumberCell(double number, std::string text) {
    return {Cell::Number, number, text};
}
Cell TextCell(std::string text) {
    return {Cell::Text, 0.0, text};
}
Cell EmptyNumberCell() {
    return {Cell::EmptyNumber, 0.0, ""};
}
Cell EmptyTextCell() {
    return {Cell::EmptyText, 0.0, ""};
}

using Row = std::map<std::string, Cell>;

// Stands for one column and reads through a pointer to the cell of the current row.
// FakeDataSet::FieldNamed must call Show before a value is read, since cell_ starts out null. The
// pointer leads into the data set's rows, so it holds only until that row's cell is removed or the
// rows are rebuilt.
class FakeField final : public TField {
public:
    FakeField(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void Show(const Cell* cell) { cell_ = cell; }
    double FloatValue() override {
        log_.push_back("FloatValue " + name_);
        switch (cell_->kind) {
        case Cell::Number:
            return cell_->number;
        case Cell::EmptyNumber:
            return 0.0;
        default: // a text column: its text as a number
            // The log entry is already written when this conversion throws, so for "abc" or an
            // empty text the failing FloatValue is the last call in the log.
            return RoundToDouble(FloatFromText(cell_->text));
        }
    }
    std::string StringValue() override {
        log_.push_back("StringValue " + name_);
        return cell_->text;
    }

private:
    Log& log_;
    std::string name_;
    const Cell* cell_ = nullptr;
};

// A table in memory with a cursor. Each call writes its log entry before it throws or acts, which
// lets the failure tests name the step at which a run ended. The three error texts are switches:
// an empty one means that the call succeeds.
class FakeDataSet final : public TDataSet {
public:
    explicit FakeDataSet(Log& log) : log_(log) {}

    // A const method can still write here because log_ is a reference, and constness does not
    // reach the vector behind it.
    bool Active() const override {
        log_.push_back("Active");
        return active;
    }
    void MoveToFirst() override {
        log_.push_back("MoveToFirst");
        if (!moveToFirstError.empty()) {
            throw EDatabaseError(moveToFirstError);
        }
        // Reached only when no error is set, so a refused move leaves the cursor where it was.
        current = 0;
    }
    std::int32_t RecordTotal() override {
        log_.push_back("RecordTotal");
        if (!recordTotalError.empty()) {
            throw EDatabaseError(recordTotalError);
        }
        // An explicit total wins over the row count, so a test can report 0, -1 or 4 records
        // whatever the rows hold.
        return total.value_or(static_cast<std::int32_t>(rows.size()));
    }
    void MoveToNext() override {
        log_.push_back("MoveToNext");
        if (!moveToNextError.empty()) {
            throw EDatabaseError(moveToNextError);
        }
        // The cursor stops at the last record instead of failing. With two rows and a total of 4,
        // the moves go 0, 1, 1, 1, so the second row is read three times.
        if (current + 1 < static_cast<int>(rows.size())) {
            ++current;
        }
    }
    TField& FieldNamed(std::string_view name) override {
        log_.push_back("FieldNamed " + std::string(name));
        // Uses the checked at(), so a look-up without any row throws instead of reading past the
        // vector.
        const Row& row = rows.at(static_cast<std::size_t>(current));
        const auto cell = row.find(std::string(name));
        if (cell == row.end()) {
            throw EDatabaseError(
                FormatText(catalogue::ComponentMessage,
                           {"DetailCore", FormatText(catalogue::FieldNotFound, {name})}));
        }
        // One field object is kept per name and handed out again. A reference from an earlier
        // look-up therefore shows the new row as soon as the same name is looked up again.
        auto& field = fields_[std::string(name)];
        if (!field) {
            field = std::make_unique<FakeField>(log_, std::string(name));
        }
        field->Show(&cell->second);
        return *field;
    }

    bool active = true;
    std::vector<Row> rows;
    // May differ from the real number of rows in either direction; the run must go by this figure.
    std::optional<std::int32_t> total; // what RecordTotal reports, when not the row count
    int current = 0;
    std::string moveToFirstError;
    std::string recordTotalError;
    std::string moveToNextError;

private:
    Log& log_;
    std::map<std::string, std::unique_ptr<FakeField>> fields_;
};

// Logs a line and then keeps it. Tests fill lines directly to set up earlier content, and that
// leaves no entry in the log.
class FakeLines final : public TStrings {
public:
    explicit FakeLines(Log& log) : log_(log) {}
    void AddLine(std::string_view line) override {
        log_.push_back("AddLine " + std::string(line));
        lines.emplace_back(line);
    }
    std::vector<std::string> lines;

private:
    Log& log_;
};

// The text is public and is returned as it stands at the moment of the call, so a test can change
// it in the middle of a run and see which later steps pick up the new value.
class FakeSetting final : public SettingField {
public:
    FakeSetting(Log& log, std::string name, std::string text)
        : text(std::move(text)), log_(log), name_(std::move(name)) {}
    std::string Text() const override {
        log_.push_back("Text " + name_);
        return text;
    }
    std::string text;

private:
    Log& log_;
    std::string name_;
};

// ---- the viewer

struct FakeViewer {
    // The state that the fake COM objects share: counters they raise and switches they obey. The
    // objects hold a reference to it, so it must outlive them. Applications and views count in
    // alive, points separately in pointsAlive, because points come and go with the queries.
    explicit FakeViewer(Log& log) : log(log) {}
    Log& log;
    int applicationsMade = 0;
    int viewsMade = 0;
    int alive = 0;
    int pointsAlive = 0;
    int queries = 0;
    int reads = 0;
    bool offerApplication = true;
    HRESULT positionResult = S_OK;
    std::string positionErrorDescription; // left as error information when it fails
    HRESULT queryResult = S_OK;
    // Queries and reads are counted from 1, so -1 matches none of them and switches the failure
    // off.
    int queryWithoutObject = -1; // the query (from 1) that succeeds without an object
    int readFailing = -1;        // the read (from 1) that fails
    // Handed out in turn and then from the start again: with these three, the fourth query gets
    // 1234.5 once more. The list must not be empty, since its size is the divisor.
    std::vector<double> elevations = {1234.5, 2345.25, 3456.75};
};

// Leaves a description as COM error information on the calling thread, the way an automation
// server does before it returns a failure status. SetErrorInfo takes its own reference, so the
// local pointers may go at the end of the function.
void LeaveErrorInfo(const std::string& description) {
    ComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(create.ReleaseAndGetAddressOf());
    auto text = com::OleFromUtf8(description);
    create->SetDescription(text.data());
    ComPtr<IErrorInfo> info;
    create.As(IID_IErrorInfo, info);
    SetErrorInfo(0, info.Get());
}

// The elevation is fixed when the query creates the point, so changing the viewer's list later
// does not affect a point that is already out.
class LoggingPoint final : public globeviewer::SamplePointBase {
public:
    LoggingPoint(FakeViewer& viewer, double elevation) : viewer_(viewer), elevation_(elevation) {
        ++viewer_.pointsAlive;
    }
    HRESULT STDMETHODCALLTYPE ReadElevation(double* elevation) override {
        viewer_.log.push_back("ReadElevation");
        // The counter belongs to the viewer and runs across all points. As the run reads once per
        // pass, readFailing = 2 makes the read of the second row fail.
        if (++viewer_.reads == viewer_.readFailing) {
            return E_UNEXPECTED;
        }
        *elevation = elevation_;
        return S_OK;
    }

private:
    // Writing the release into the log makes the moment visible at which the run lets go of a
    // point, which the order checks rely on.
    ~LoggingPoint() override {
        viewer_.log.push_back("point released");
        --viewer_.pointsAlive;
    }
    FakeViewer& viewer_;
    double elevation_;
};

class LoggingApplication final : public globeviewer::GlobeApplicationBase {
public:
    explicit LoggingApplication(FakeViewer& viewer) : viewer_(viewer) { ++viewer_.alive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // Only this one interface is refused; others still go to the base class. The object is
        // thus created and logged first, and the connection fails afterwards at the interface
        // request.
        if (!viewer_.offerApplication && IsEqualIID(riid, IID_IGlobeApplication)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return GlobeApplicationBase::QueryInterface(riid, ppv);
    }
    // A failing query returns before it writes to the out parameter. Otherwise the new point goes
    // to the caller, who has to release it.
    HRESULT STDMETHODCALLTYPE QueryPointAt(double x, double y, ISamplePoint** point) override {
        viewer_.log.push_back("QueryPointAt " + Number(x) + " " + Number(y));
        const int query = ++viewer_.queries;
        if (FAILED(viewer_.queryResult)) {
            return viewer_.queryResult;
        }
        // Query 1 takes index 0, and query 4 takes index 3 % 3 = 0 again. The count goes on across
        // runs, so a second run continues in the list where the first one stopped.
        const double elevation =
            viewer_.elevations[static_cast<std::size_t>(query - 1) % viewer_.elevations.size()];
        *point =
            query == viewer_.queryWithoutObject ? nullptr : new LoggingPoint(viewer_, elevation);
        return S_OK;
    }

private:
    ~LoggingApplication() override { --viewer_.alive; }
    FakeViewer& viewer_;
};

class LoggingView final : public globeviewer::GlobeViewBase {
public:
    explicit LoggingView(FakeViewer& viewer) : viewer_(viewer) { ++viewer_.alive; }
    // Latitude comes before longitude here, while the lines in the list have longitude first. All
    // seven arguments go into one entry, so a swapped pair shows up in the comparison.
    HRESULT STDMETHODCALLTYPE PositionView(double latitude, double longitude, double height,
                                           double value4, double value5, std::int32_t value6,
                                           double value7) override {
        viewer_.log.push_back("PositionView " + Number(latitude) + " " + Number(longitude) + " " +
                              Number(height) + " " + Number(value4) + " " + Number(value5) + " " +
                              std::to_string(value6) + " " + Number(value7));
        // Error information is left only together with a failure status, and only when a text was
        // set. Without it the caller has just the status to build a message from.
        if (FAILED(viewer_.positionResult) && !viewer_.positionErrorDescription.empty()) {
            LeaveErrorInfo(viewer_.positionErrorDescription);
        }
        return viewer_.positionResult;
    }

private:
    ~LoggingView() override { --viewer_.alive; }
    FakeViewer& viewer_;
};

// ---- a window's worth of parts, fresh for each case

class Window {
public:
    // Three records with exactly representable numbers, so they print the same in the log as in
    // the cells. Their signs and sizes differ, which makes a mixed-up row or column show.
    Window() {
        points.rows = {
            Row{{"经度", NumberCell(121.5, "121.5")}, {"纬度", NumberCell(31.25, "31.25")}},
            Row{{"经度", NumberCell(-70.125, "-70.125")}, {"纬度", NumberCell(-33.5, "-33.5")}},
            Row{{"经度", NumberCell(2.0, "2")}, {"纬度", NumberCell(48.75, "48.75")}}};
    }
    // The fakes hold references to this window's own log, and the registered factories capture its
    // address, so a copy would write into the wrong window.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    // The order matters: first the connections go, then the class registrations whose factories
    // capture this window, and only then do the counts tell whether a reference was left over.
    ~Window() {
        // As the window goes: its components release their connections.
        application.reset();
        view.reset();
        for (DWORD cookie : cookies_) {
            CoRevokeClassObject(cookie);
        }
        // Error information stays with the thread, so a description left by one case could
        // otherwise turn up in the message of the next.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(viewer.alive, 0);
        EXPECT_EQ(viewer.pointsAlive, 0);
    }

    // Registering creates nothing yet. The lambda runs when COM asks for an object, so the place
    // of the "create" entry in the log shows when the run connected. Application and view are
    // installed separately so that a case can offer one without the other.
    void InstallApplication() {
        Register(CLSID_GlobeApplication, [this]() -> IUnknown* {
            log.push_back("create GlobeApplication");
            ++viewer.applicationsMade;
            return static_cast<IGlobeApplication*>(new LoggingApplication(viewer));
        });
    }
    void InstallView() {
        Register(CLSID_GlobeView, [this]() -> IUnknown* {
            log.push_back("create GlobeView");
            ++viewer.viewsMade;
            return static_cast<IGlobeView*>(new LoggingView(viewer));
        });
    }
    void InstallViewer() {
        InstallApplication();
        InstallView();
    }

    // Builds the parts anew for each run from the window's own members. The connections live in
    // application and view, so they carry over from one run to the next. The wait is only logged,
    // which lets a case ask for very long waits and still finish at once.
    void Run() {
        SamplingRunParts parts{
            .DetailCore = points,
            .Lines = lines,
            .sampleHeight = sampleHeight,
            .sampleOffset = sampleOffset,
            .Edit1 = Edit1,
            .GlobeApplication1 = *application,
            .GlobeView1 = *view,
            .ShowPlainMessage =
                [this](std::string_view text) {
                    log.push_back("ShowPlainMessage " + std::string(text));
                },
            .Sleep =
                [this](std::uint32_t milliseconds) {
                    log.push_back("Sleep " + std::to_string(milliseconds));
                    // Calling an empty std::function throws, hence the check. The hook is the one
                    // point where a test can change things in the middle of a pass.
                    if (onSleep) {
                        onSleep();
                    }
                },
        };
        RunSampling(parts);
    }
    // Runs, expecting a failure; gives its kind and message.
    std::pair<std::string, std::string> RunFailing() {
        try {
            Run();
        } catch (const Exception& e) {
            return {e.ClassName(), e.Message()};
        }
        // Marks the test as failed without ending it; the caller gets two empty strings, which do
        // not match an expected kind either.
        ADD_FAILURE() << "the run did not fail";
        return {};
    }
    // The entries of the log that begin with prefix.
    Log Entries(const std::string& prefix) const {
        Log found;
        for (const std::string& entry : log) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix without scanning the whole entry.
            if (entry.rfind(prefix, 0) == 0) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Must stay the first member: the fakes below take references to it and to viewer in their
    // initialisers, and members are destroyed in reverse order.
    Log log;
    FakeViewer viewer{log};
    FakeDataSet points{log};
    FakeLines lines{log};
    FakeSetting sampleHeight{log, "sampleHeight", "2"};
    FakeSetting sampleOffset{log, "sampleOffset", "3"};
    FakeSetting Edit1{log, "Edit1", "2"};
    std::function<void()> onSleep;
    // Held by pointer so that the destructor can end the connections before it revokes the classes
    // and checks the counts.
    std::unique_ptr<TGlobeApplication> application = std::make_unique<TGlobeApplication>();
    std::unique_ptr<TGlobeView> view = std::make_unique<TGlobeView>();

private:
    void Register(REFCLSID clsid, globeviewer::ClassFactory::Create create) {
        // The reference from creation is given up by the Release below. After that the
        // registration alone keeps the factory, until the destructor revokes its cookie.
        auto* factory = new globeviewer::ClassFactory(std::move(create));
        DWORD cookie = 0;
        EXPECT_EQ(
            CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
        factory->Release();
        cookies_.push_back(cookie);
    }
    std::vector<DWORD> cookies_;
};

// The calls of one complete pass, from the first look-up to the move.
Log Pass(const std::string& position, const std::string& sleep, const std::string& line) {
    // Entry 5 is the positioning call and entry 8 the point query; callers insert extra entries at
    // these indexes, so a change to this list must be carried over to them. Both coordinates are
    // looked up twice, first as numbers for the viewer and later as texts for the line.
    return {"FieldNamed 经度",   "FloatValue 经度",   "FieldNamed 纬度",
            "FloatValue 纬度",   "Text sampleHeight", "PositionView " + position,
            "Text sampleOffset", "Sleep " + sleep,    "QueryPointAt 400 300",
            "FieldNamed 经度",   "StringValue 经度",  "FieldNamed 纬度",
            "StringValue 纬度",  "ReadElevation",     "Text Edit1",
            "AddLine " + line,   "MoveToNext"};
}

// Gives each test a thread with COM started and a fixed decimal point, on which the conversions
// between numbers and texts depend.
class SamplingRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A thread where COM is already running would answer S_FALSE, so this also catches an
        // initialisation left over from elsewhere.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        SetDecimalSeparator('.');
    }
    // Runs after the test body has ended, so its local Window has already released its COM objects
    // while COM was still up.
    void TearDown() override { CoUninitialize(); }
};

// ---- the main paths

TEST_F(SamplingRun, NoWorkbookOpenShowsTheMessageAndDoesNothingElse) {
    Window w;
    w.InstallViewer();
    w.points.active = false;
    // A position other than the first shows that the run does not even rewind when the data set is
    // closed.
    w.points.current = 2;
    w.lines.lines = {"kept"};
    w.Run();
    EXPECT_THAT(w.log,
                ElementsAre("Active", "ShowPlainMessage 数据库为空,请先打开一个EXCEL数据库"));
    EXPECT_THAT(w.lines.lines, ElementsAre("kept"));
    EXPECT_EQ(w.points.current, 2);
    EXPECT_FALSE(w.application->Connected());
    EXPECT_EQ(w.viewer.applicationsMade + w.viewer.viewsMade, 0);
}

TEST_F(SamplingRun, NoRecordsConnectsTheApplicationOnly) {
    // Three rows are present all the same, so the run has to go by the reported total, and a
    // negative one must count as none.
    for (std::int32_t total : {0, -1}) {
        Window w;
        w.InstallViewer();
        w.points.total = total;
        w.Run();
        EXPECT_THAT(w.log,
                    ElementsAre("Active", "create GlobeApplication", "MoveToFirst", "RecordTotal"))
            << total;
        EXPECT_TRUE(w.application->Connected());
        EXPECT_FALSE(w.view->Connected());
        EXPECT_TRUE(w.lines.lines.empty());
    }
}

TEST_F(SamplingRun, ThreeGoodRowsInTheirOrderBelowWhatWasThere) {
    Window w;
    w.InstallViewer();
    w.lines.lines = {"earlier line"};
    // Starting away from the first record proves that the rewind takes effect; otherwise the first
    // line would come from the second row.
    w.points.current = 1;
    w.Run();

    // Height "2" arrives as 2000 and wait "3" as 3000, both multiplied by 1000. Elevation 1234.5
    // with "2" decimals becomes "1234.50".
    Log first = Pass("31.25 121.5 2000 0 0 1203 12", "3000", "121.5\t31.25\t1234.50");
    first.insert(first.begin() + 5, "create GlobeView"); // the view connects at its first call
    // Each query lets go of the point before it first.
    Log second = Pass("-33.5 -70.125 2000 0 0 1203 12", "3000", "-70.125\t-33.5\t2345.25");
    // Without a "create GlobeView" entry in this pass, index 8 is the point query, so the release
    // lands directly before it.
    second.insert(second.begin() + 8, "point released");
    Log third = Pass("48.75 2 2000 0 0 1203 12", "3000", "2\t48.75\t3456.75");
    third.insert(third.begin() + 8, "point released");
    Log expected = {"Active", "create GlobeApplication", "MoveToFirst", "RecordTotal"};
    for (const Log* pass : {&first, &second, &third}) {
        expected.insert(expected.end(), pass->begin(), pass->end());
    }
    expected.push_back("point released"); // when the run ends
    EXPECT_THAT(w.log, ElementsAreArray(expected));

    EXPECT_THAT(w.lines.lines, ElementsAre("earlier line", "121.5\t31.25\t1234.50",
                                           "-70.125\t-33.5\t2345.25", "2\t48.75\t3456.75"));
    EXPECT_EQ(w.points.current, 2);
    EXPECT_TRUE(w.application->Connected());
    EXPECT_TRUE(w.view->Connected());
}

TEST_F(SamplingRun, SettingsAreReadAtTheirStepsInEveryPass) {
    Window w;
    w.InstallViewer();
    w.points.rows.resize(2);
    w.sampleOffset.text = "0";
    w.viewer.elevations = {1234.25, 2345.75};
    // Between the wait of the first pass and its decimals the texts change; what reads after
    // that sees the new ones.
    w.onSleep = [&w] {
        // The first pass has already positioned the view by now, so the new height counts from the
        // second pass: 2000, then 3000.
        w.sampleHeight.text = "3";
        // An empty text asks for no decimals. It is read after the wait, so it applies to the
        // first pass already: 1234.25 gives "1234" and 2345.75 gives "2346".
        w.Edit1.text = "";
    };
    w.Run();
    EXPECT_THAT(w.lines.lines, ElementsAre("121.5\t31.25\t1234", "-70.125\t-33.5\t2346"));
    EXPECT_THAT(w.Entries("PositionView"),
                ElementsAre("PositionView 31.25 121.5 2000 0 0 1203 12",
                            "PositionView -33.5 -70.125 3000 0 0 1203 12"));
    EXPECT_THAT(w.Entries("Sleep"), ElementsAre("Sleep 0", "Sleep 0"));
}

TEST_F(SamplingRun, HeightAndWaitAsTheViewerAndTheWaitReceiveThem) {
    struct Case {
        std::string height;
        std::string wait;
        std::string metres;
        std::string milliseconds;
    };
    // The last wait comes to 4294967000 milliseconds, which still fits into 32 unsigned bits,
    // whose largest value is 4294967295; one second more would not.
    const Case cases[] = {
        {"2", "3", "2000", "3000"},
        // Formed at extended precision and rounded once: 1001 exactly, not 1000.9999999999999.
        {"1.001", "0", "1001", "0"},
        {"-0.5", "4294967", "-500", "4294967000"}, // the longest wait the system can take
    };
    for (const Case& c : cases) {
        Window w;
        w.InstallViewer();
        w.points.rows.resize(1);
        w.sampleHeight.text = c.height;
        w.sampleOffset.text = c.wait;
        w.Run();
        const auto position = std::find(w.log.begin(), w.log.end(),
                                        "PositionView 31.25 121.5 " + c.metres + " 0 0 1203 12");
        ASSERT_NE(position, w.log.end()) << c.height;
        // Makes sure that three more entries exist before the lines below read them.
        ASSERT_LT(position + 3, w.log.end());
        EXPECT_EQ(*(position + 1), "Text sampleOffset");
        EXPECT_EQ(*(position + 2), "Sleep " + c.milliseconds);
        EXPECT_EQ(*(position + 3), "QueryPointAt 400 300"); // no other wait in between
    }
}

TEST_F(SamplingRun, EmptyNumericCellsGiveZeroToTheViewerAndEmptyTexts) {
    Window w;
    w.InstallViewer();
    w.points.rows = {Row{{"经度", EmptyNumberCell()}, {"纬度", EmptyNumberCell()}}};
    w.Run();
    // The empty cells reach the viewer as 0, while the line keeps their empty texts, so nothing
    // but the tabs stands before the elevation.
    EXPECT_THAT(w.Entries("PositionView"), ElementsAre("PositionView 0 0 2000 0 0 1203 12"));
    EXPECT_THAT(w.lines.lines, ElementsAre("\t\t1234.50"));
}

TEST_F(SamplingRun, CountReadOnceAndTheEndOfTheDataNeverTested) {
    Window w;
    w.InstallViewer();
    w.points.rows.resize(2);
    // The second row fills lines two to four. The elevations move on with each query and wrap
    // round, so the fourth line shows 1234.50 again.
    w.points.total = 4; // more than there are: the last record is read again
    w.Run();
    EXPECT_THAT(w.Entries("RecordTotal"), ElementsAre("RecordTotal"));
    EXPECT_THAT(w.lines.lines, ElementsAre("121.5\t31.25\t1234.50", "-70.125\t-33.5\t2345.25",
                                           "-70.125\t-33.5\t3456.75", "-70.125\t-33.5\t1234.50"));
    EXPECT_EQ(w.points.current, 1);
}

TEST_F(SamplingRun, SecondRunAppendsAgainOverTheSameConnections) {
    Window w;
    w.InstallViewer();
    w.Run();
    // With a single elevation the index is 0 for any query, so the lines of the second run can be
    // told from those of the first.
    w.viewer.elevations = {1.0};
    w.Run();
    EXPECT_THAT(w.lines.lines,
                ElementsAre("121.5\t31.25\t1234.50", "-70.125\t-33.5\t2345.25", "2\t48.75\t3456.75",
                            "121.5\t31.25\t1.00", "-70.125\t-33.5\t1.00", "2\t48.75\t1.00"));
    EXPECT_EQ(w.viewer.applicationsMade, 1);
    EXPECT_EQ(w.viewer.viewsMade, 1);
}

TEST_F(SamplingRun, RunAfterAFailureStartsAgainAtTheFirstRecord) {
    Window w;
    w.InstallViewer();
    // Breaks the second record only, so the first pass completes and its line stays in the list
    // after the failure.
    w.points.rows[1]["经度"] = TextCell("abc");
    EXPECT_EQ(w.RunFailing().second, "'abc' is not a valid floating point value");
    // The failed run leaves the cursor on the broken record; the next run must rewind by itself to
    // give all three lines.
    EXPECT_EQ(w.points.current, 1);
    w.points.rows[1]["经度"] = TextCell("-70.125");
    w.viewer.elevations = {5.0};
    w.Run();
    EXPECT_THAT(w.lines.lines, ElementsAre("121.5\t31.25\t1234.50", "121.5\t31.25\t5.00",
                                           "-70.125\t-33.5\t5.00", "2\t48.75\t5.00"));
    EXPECT_EQ(w.viewer.applicationsMade, 1);
    EXPECT_EQ(w.viewer.viewsMade, 1);
}

// ---- every failure ends the run at its step

struct FailureCase {
    // Also becomes part of the test's name, so it must be unique and hold only characters that
    // googletest accepts there.
    std::string name;
    // Does its own installing. The viewer classes are not registered beforehand, which is how a
    // case can leave one or both out.
    std::function<void(Window&)> arrange;
    std::string kind;
    std::string message;
    std::string lastCall; // the call at which the run ended
    std::size_t lines;    // lines that the run appended
    int current;          // the record current afterwards
    bool applicationConnected;
    bool viewConnected;
};

// googletest finds this through the namespace of FailureCase, so it must stay in the same one.
// Without it, a failed case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Begins with the closing quote, so a case puts only the opening quote and the refused text in
// front of it.
const std::string InvalidFloat = "' is not a valid floating point value";

std::vector<FailureCase> FailureCases() {
    auto installed = [](Window& w) { w.InstallViewer(); };
    // Installs the whole viewer and then applies the one change of the case. Both functions are
    // captured by copy, because the result is called long after this one has returned.
    auto then = [installed](std::function<void(Window&)> more) {
        return [installed, more](Window& w) {
            installed(w);
            more(w);
        };
    };
    // Cases stand in the order of the run's steps. The last call is the last one logged before the
    // failure, not always the one at fault: a query without an object is noticed only after both
    // texts were read. Height "1e306" overflows because a thousand times that exceeds a double,
    // and wait "4294968" because 4294968000 exceeds 32 bits.
    return {
        {"ViewerNeitherRunningNorInstalled", [](Window& w) { w.points.current = 2; },
         "EOleSysError", OleErrorText(REGDB_E_CLASSNOTREG), "Active", 0, 2, false, false},
        {"ApplicationWithoutItsInterface",
         then([](Window& w) { w.viewer.offerApplication = false; }), "EIntfCastError",
         "Interface not supported", "create GlobeApplication", 0, 0, false, false},
        {"ProviderRefusesThePendingEdit",
         then([](Window& w) { w.points.moveToFirstError = "Row cannot be located for updating"; }),
         "EDatabaseError", "Row cannot be located for updating", "MoveToFirst", 0, 0, true, false},
        {"ProviderFailsToCount",
         then([](Window& w) { w.points.recordTotalError = "Provider cannot count"; }),
         "EDatabaseError", "Provider cannot count", "RecordTotal", 0, 0, true, false},
        {"NoLongitudeColumn", then([](Window& w) { w.points.rows[0].erase("经度"); }),
         "EDatabaseError", "DetailCore: Field '经度' not found", "FieldNamed 经度", 0, 0, true,
         false},
        {"NoLatitudeColumn", then([](Window& w) { w.points.rows[0].erase("纬度"); }),
         "EDatabaseError", "DetailCore: Field '纬度' not found", "FieldNamed 纬度", 0, 0, true,
         false},
        {"SecondRowLongitudeTextIsNoNumber",
         then([](Window& w) { w.points.rows[1]["经度"] = TextCell("abc"); }), "EConvertError",
         "'abc" + InvalidFloat, "FloatValue 经度", 1, 1, true, true},
        {"EmptyTextCellIsNoNumber",
         then([](Window& w) { w.points.rows[0]["纬度"] = EmptyTextCell(); }), "EConvertError",
         "'" + InvalidFloat, "FloatValue 纬度", 0, 0, true, false},
        {"HeightIsNoNumber", then([](Window& w) { w.sampleHeight.text = "abc"; }), "EConvertError",
         "'abc" + InvalidFloat, "Text sampleHeight", 0, 0, true, false},
        {"HeightBeyondADouble", then([](Window& w) { w.sampleHeight.text = "1e306"; }), "EOverflow",
         "Floating point overflow", "Text sampleHeight", 0, 0, true, false},
        {"ViewNeitherRunningNorInstalled", [](Window& w) { w.InstallApplication(); },
         "EOleSysError", OleErrorText(REGDB_E_CLASSNOTREG), "Text sampleHeight", 0, 0, true, false},
        {"PositioningFailsWithTheViewersText", then([](Window& w) {
             w.viewer.positionResult = E_FAIL;
             // The full stop and the blank at the end are there on purpose: the expected message
             // is "The view is locked", without them.
             w.viewer.positionErrorDescription = "The view is locked. ";
         }),
         "EOleException", "The view is locked", "PositionView 31.25 121.5 2000 0 0 1203 12", 0, 0,
         true, true},
        {"WaitIsNoWholeNumber", then([](Window& w) { w.sampleOffset.text = "x"; }), "EConvertError",
         "'x' is not a valid integer value", "Text sampleOffset", 0, 0, true, true},
        {"WaitBelowZero", then([](Window& w) { w.sampleOffset.text = "-1"; }), "EConvertError",
         FormatText(catalogue::WaitOutOfRange, {"-1"}), "Text sampleOffset", 0, 0, true, true},
        {"WaitBeyondTheSystemsCount", then([](Window& w) { w.sampleOffset.text = "4294968"; }),
         "EConvertError", FormatText(catalogue::WaitOutOfRange, {"4294968"}), "Text sampleOffset",
         0, 0, true, true},
        {"PointQueryFails", then([](Window& w) { w.viewer.queryResult = E_FAIL; }), "EOleException",
         OleErrorText(E_FAIL), "QueryPointAt 400 300", 0, 0, true, true},
        {"PointQuerySucceedsWithoutAnObject",
         then([](Window& w) { w.viewer.queryWithoutObject = 2; }), "EOleException",
         std::string(catalogue::PointQueryGaveNoObject), "StringValue 纬度", 1, 1, true, true},
        {"SecondElevationReadFails", then([](Window& w) { w.viewer.readFailing = 2; }),
         "EOleException", OleErrorText(E_UNEXPECTED), "ReadElevation", 1, 1, true, true},
        {"DecimalsTextRefused", then([](Window& w) { w.Edit1.text = "2x"; }), "EConvertError",
         "Format '%.2x' invalid or incompatible with argument", "Text Edit1", 0, 0, true, true},
        {"ProviderFailsToMove",
         then([](Window& w) { w.points.moveToNextError = "Provider cannot move"; }),
         "EDatabaseError", "Provider cannot move", "MoveToNext", 1, 0, true, true},
    };
}

// Inherits the fixture, so COM and the decimal point are set up afresh for each row of the table.
class SamplingRunFailure : public SamplingRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SamplingRunFailure, EndsAtItsStepAndLeavesWhatWasDone) {
    const FailureCase& c = GetParam();
    Window w;
    w.lines.lines = {"earlier line"};
    c.arrange(w);
    const auto [kind, message] = w.RunFailing();
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(message, c.message);
    // Nothing was called after the failing step (only the point object was let go).
    Log calls = w.log;
    // The point is released while the exception unwinds the run, which puts its entry behind the
    // failing call; with it gone, the last entry is the step itself.
    std::erase(calls, "point released");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.lastCall);
    // The 1 is the earlier line, which has to survive; a case's own count covers only lines from
    // completed passes.
    EXPECT_EQ(w.lines.lines.size(), 1 + c.lines);
    EXPECT_EQ(w.lines.lines.front(), "earlier line");
    EXPECT_EQ(w.points.current, c.current);
    EXPECT_EQ(w.application->Connected(), c.applicationConnected);
    EXPECT_EQ(w.view->Connected(), c.viewConnected);
    EXPECT_EQ(w.viewer.pointsAlive, 0); // the run's point object went with it
}

INSTANTIATE_TEST_SUITE_P(Table, SamplingRunFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return info.param.name;
                         });

TEST_F(SamplingRun, PointQueryWithoutAnObjectCarriesTheNullPointerStatus) {
    Window w;
    w.InstallViewer();
    w.viewer.queryWithoutObject = 1;
    try {
        w.Run();
        // Reached only if the run did not throw. An exception of another type passes the handler
        // below and is reported by googletest as a failure.
        FAIL();
    } catch (const EOleException& e) {
        // The table compares kind and message only, so the status code needs this test of its own.
        EXPECT_EQ(e.ErrorCode(), E_POINTER);
    }
}

// ---- end to end against the stand-in viewer

TEST_F(SamplingRun, AgainstTheStandInViewer) {
    using namespace velmora::globeviewer;
    // Clears what earlier use may have left, so that the counts checked below start from nothing.
    ResetStandInGlobeViewer();
    ASSERT_EQ(RegisterStandInGlobeViewer(), S_OK);
    {
        Window w; // its fakes for the point source, the settings and the list only
        w.sampleOffset.text = "0";
        w.Run();
        ASSERT_EQ(w.lines.lines.size(), 3u);
        EXPECT_EQ(w.lines.lines[0],
                  "121.5\t31.25\t" + ElevationText(TerrainElevation(31.25, 121.5), "2"));
        EXPECT_EQ(w.lines.lines[1],
                  "-70.125\t-33.5\t" + ElevationText(TerrainElevation(-33.5, -70.125), "2"));
        EXPECT_EQ(w.lines.lines[2],
                  "2\t48.75\t" + ElevationText(TerrainElevation(48.75, 2.0), "2"));
        // Shows the position set last, which is the third record's.
        const Camera camera = StandInCamera();
        EXPECT_EQ(camera.latitude, 48.75);
        EXPECT_EQ(camera.longitude, 2.0);
        EXPECT_EQ(camera.height, 2000.0);
        EXPECT_EQ(camera.value6, 1203);
        EXPECT_EQ(camera.value7, 12.0);

        w.Run(); // a second run over the same connections
        EXPECT_EQ(w.lines.lines.size(), 6u);
        const ViewerStatistics& s = StandInStatistics();
        EXPECT_EQ(s.applications.created, 1);
        EXPECT_EQ(s.views.created, 1);
        // Two runs over three records make six points and six calls of each kind, while the
        // application and the view were created once and kept.
        EXPECT_EQ(s.points.created, 6);
        EXPECT_EQ(s.points.Alive(), 0);
        EXPECT_EQ(s.positionViewCalls, 6);
        EXPECT_EQ(s.queryPointAtCalls, 6);
        EXPECT_EQ(s.readElevationCalls, 6);
    }
    // The counts reach zero only now, because the window held its two connections until the block
    // ended; the classes are unregistered after that.
    EXPECT_EQ(StandInStatistics().applications.Alive(), 0);
    EXPECT_EQ(StandInStatistics().views.Alive(), 0);
    UnregisterStandInGlobeViewer();
}

} // namespace

// Whole sampling runs on the system's COM run time: the same run code as on Linux, over a small
// point source in memory, against the viewer stand-in, with the system's Sleep watched.
#include "FakeViewer.h"
#include "WineSupport.h"

#include "globe/GlobeLib_TLB.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "sampling/NumberTexts.h"
#include "sampling/SamplingRun.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using velmora::FormatText;
namespace catalogue = velmora::catalogue;

// A cell: its number for the viewer and its text for the result line.
struct Cell {
    double number;
    std::string text;
};
// Longitude comes first here, as in the result line, while PositionView takes latitude first. The
// expected positions in the tests are therefore written the other way round.
struct Point {
    Cell longitude;
    Cell latitude;
};

// Both columns read through the one cursor in current, so a field fetched once gives new values
// whenever the cursor moves. The public members let a test set the state before a run and see
// afterwards how far it came.
class MemoryPoints : public velmora::TDataSet {
public:
    explicit MemoryPoints(std::vector<Point> rows) : rows_(std::move(rows)) {}

    bool active = true;
    int current = 0;
    bool hasLatitude = true;

    bool Active() const override { return active; }
    void MoveToFirst() override { current = 0; }
    std::int32_t RecordTotal() override { return static_cast<std::int32_t>(rows_.size()); }
    // The cursor stays on the last row instead of passing it, so three rows leave it at 2. A
    // caller that wants to stop there has to count against RecordTotal.
    void MoveToNext() override {
        if (current + 1 < static_cast<int>(rows_.size())) {
            ++current;
        }
    }
    velmora::TField& FieldNamed(std::string_view name) override {
        if (name == velmora::LongitudeColumn) {
            return longitude_;
        }
        if (name == velmora::LatitudeColumn && hasLatitude) {
            return latitude_;
        }
        // The message is built in two steps: the inner text names the column, and the outer one
        // puts the component's name and a colon before it.
        throw velmora::EDatabaseError(
            FormatText(catalogue::ComponentMessage,
                       {"DetailCore", FormatText(catalogue::FieldNotFound, {name})}));
    }

private:
    // A column keeps a reference to its owner, so MemoryPoints must be used where it was built:
    // the columns of a copy would still read the rows of the first object.
    class Column : public velmora::TField {
    public:
        Column(MemoryPoints& points, bool longitude) : points_(points), longitude_(longitude) {}
        double FloatValue() override { return Get().number; }
        std::string StringValue() override { return Get().text; }

    private:
        const Cell& Get() const {
            // With no rows, or a cursor outside them, at() throws std::out_of_range instead of
            // reading past the vector.
            const Point& row = points_.rows_.at(static_cast<std::size_t>(points_.current));
            return longitude_ ? row.longitude : row.latitude;
        }
        MemoryPoints& points_;
        bool longitude_;
    };

    std::vector<Point> rows_;
    Column longitude_{*this, true};
    Column latitude_{*this, false};
};

struct MemoLines : public velmora::TStrings {
    std::vector<std::string> lines;
    void AddLine(std::string_view line) override { lines.emplace_back(line); }
};

// Text returns whatever the member holds at that moment, so a test can change a setting between
// two runs.
struct Setting : public velmora::SettingField {
    explicit Setting(std::string initial) : text(std::move(initial)) {}
    std::string text;
    std::string Text() const override { return text; }
};

std::uint64_t Bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The wrappers are members here, so they keep their connections from one Run to the next within a
// test, and each test starts with unconnected ones.
class SamplingRunOnSystemRunTime : public testing::Test {
protected:
    void SetUp() override {
        SetErrorInfo(0, nullptr);
        // The separator is shared by the whole program, and both the settings and the expected
        // lines are written with a full stop.
        velmora::SetDecimalSeparator('.');
        // A fatal failure in SetUp skips the test body. Otherwise the runs would really wait, and
        // the checks on recorded calls would fail for a misleading reason.
        ASSERT_TRUE(sleeps.Installed()) << "the program does not import the system's Sleep";
    }
    void TearDown() override {
        // The wrappers still hold their objects at this point, so unlike the client tests this one
        // cannot ask for zero live applications and views.
        viewer.RevokeRunning();
        EXPECT_TRUE(viewer.wrongEntries.empty()) << "a method-table entry the run never calls";
        EXPECT_EQ(viewer.pointInterfaceRequests, 0) << "the point object was asked for more";
    }

    void Run() { velmora::RunSampling(parts); }

    // Declared first, so that it outlives the wrappers below, which release its objects.
    fake::Viewer viewer;
    wintest::SleepRecorder sleeps;
    MemoryPoints points{{
        {{116.391, "116.391"}, {39.907, "39.907"}},
        {{121.4737, "121.4737"}, {31.2304, "31.2304"}},
        {{-73.9857, "-73.9857"}, {40.7484, "40.7484"}},
    }};
    MemoLines memo;
    Setting sampleHeight{"2"};
    Setting sampleOffset{"3"};
    Setting Edit1{"2"};
    std::vector<std::string> plainMessages;
    velmora::TGlobeApplication GlobeApplication1;
    velmora::TGlobeView GlobeView1;
    // Declared last, after the members it refers to. Because it refers to them and holds no
    // copies, settings changed by a test take effect at the next Run.
    velmora::SamplingRunParts parts{
        points,       memo,
        sampleHeight, sampleOffset,
        Edit1,        GlobeApplication1,
        GlobeView1,   [this](std::string_view text) { plainMessages.emplace_back(text); },
    };
};

TEST_F(SamplingRunOnSystemRunTime, WholeRunsPositionWaitQueryReadAndAppendTheirLines) {
    viewer.RegisterClasses();
    // One value is used per read, so the first three belong to the first run and the rest to the
    // second.
    viewer.elevations = {43.5, 4.125, -1.005, 8848.86, 0.0, 1e20};
    memo.lines = {"earlier line"};

    Run();
    // 4.125 is exact in binary, a true tie, and rounds away from zero to 4.13. The double nearest
    // to -1.005 lies slightly closer to zero than that, so it gives -1.00.
    EXPECT_EQ(memo.lines, (std::vector<std::string>{
                              "earlier line",
                              "116.391\t39.907\t43.50",
                              "121.4737\t31.2304\t4.13",
                              "-73.9857\t40.7484\t-1.00",
                          }));
    ASSERT_EQ(viewer.positions.size(), 3u);
    const double expected[3][2] = {{39.907, 116.391}, {31.2304, 121.4737}, {40.7484, -73.9857}};
    for (int i = 0; i < 3; ++i) {
        const fake::PositionCall& call = viewer.positions[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(Bits(call.latitude), Bits(expected[i][0]));
        EXPECT_EQ(Bits(call.longitude), Bits(expected[i][1]));
        EXPECT_EQ(Bits(call.metres), Bits(2000.0));
        EXPECT_EQ(Bits(call.fourth), Bits(0.0));
        EXPECT_EQ(Bits(call.fifth), Bits(0.0));
        EXPECT_EQ(call.code, 1203);
        EXPECT_EQ(Bits(call.last), Bits(12.0));
    }
    // The offset "3" is in seconds, and there is one wait for each point.
    EXPECT_EQ(sleeps.Calls(), (std::vector<DWORD>{3000, 3000, 3000}));
    ASSERT_EQ(viewer.queries.size(), 3u);
    for (const fake::QueryCall& query : viewer.queries) {
        EXPECT_EQ(Bits(query.x), Bits(400.0));
        EXPECT_EQ(Bits(query.y), Bits(300.0));
        EXPECT_EQ(query.pointsAlive, 0) << "the previous point object was still held";
    }
    EXPECT_EQ(viewer.reads, 3);
    // The application stays connected after the run, but the last point must not stay alive with
    // it.
    EXPECT_EQ(viewer.livePoints, 0) << "the run kept its last point object";
    EXPECT_EQ(points.current, 2);

    // A second run with other settings: the same connections, no second viewer object.
    sampleHeight.text = "1.001";
    // A zero offset does not leave out the wait: Sleep is still called once per point, with 0, as
    // the recorded calls below show.
    sampleOffset.text = "0";
    Edit1.text = "";
    Run();
    ASSERT_EQ(memo.lines.size(), 7u);
    // The empty decimals text gives no decimal places, so 8848.86 is rounded to 8849.
    EXPECT_EQ(memo.lines[4], "116.391\t39.907\t8849");
    EXPECT_EQ(memo.lines[5], "121.4737\t31.2304\t0");
    EXPECT_EQ(memo.lines[6], "-73.9857\t40.7484\t1E20");
    // Kilometres times 1000 at extended precision, rounded once.
    EXPECT_EQ(Bits(viewer.positions.at(3).metres), Bits(1001.0));
    EXPECT_EQ(sleeps.Calls(), (std::vector<DWORD>{3000, 3000, 3000, 0, 0, 0}));
    EXPECT_EQ(viewer.applicationsCreated, 1);
    EXPECT_EQ(viewer.viewsCreated, 1);
    // The first and last calls lie in different runs, so equal targets show that the connection
    // carried over.
    EXPECT_EQ(viewer.queries.front().target, viewer.queries.back().target);
    EXPECT_EQ(viewer.positions.front().target, viewer.positions.back().target);
    EXPECT_TRUE(plainMessages.empty());
}

TEST_F(SamplingRunOnSystemRunTime, RunUsesTheRunningViewer) {
    viewer.RegisterClasses();
    viewer.RegisterRunningApplication();
    viewer.RegisterRunningView();
    Run();
    EXPECT_EQ(memo.lines.size(), 3u);
    EXPECT_EQ(viewer.applicationsCreated, 0);
    EXPECT_EQ(viewer.viewsCreated, 0);
    EXPECT_EQ(viewer.queries.at(0).target, viewer.runningApplication);
    EXPECT_EQ(viewer.positions.at(0).target, viewer.runningView);
}

TEST_F(SamplingRunOnSystemRunTime, NoWorkbookShowsTheMessageAndContactsNoViewer) {
    // With the classes registered a contact would succeed and be counted, so the zero below shows
    // that the run stopped before trying.
    viewer.RegisterClasses();
    points.active = false;
    Run();
    EXPECT_EQ(plainMessages, std::vector<std::string>{std::string(catalogue::NoWorkbookOpen)});
    EXPECT_EQ(viewer.applicationsCreated + viewer.viewsCreated, 0);
    EXPECT_TRUE(memo.lines.empty());
    EXPECT_TRUE(sleeps.Calls().empty());
}

TEST_F(SamplingRunOnSystemRunTime, UnreachableViewerEndsTheRunBeforeTheFirstRecord) {
    // Starting away from the first record makes a move visible: had the run gone to the first
    // record before connecting, current would be 0 below.
    points.current = 1;
    try {
        Run();
        FAIL() << "the run reached no viewer and went on";
    } catch (const velmora::EOleSysError& failure) {
        EXPECT_STREQ(failure.ClassName(), "EOleSysError");
        EXPECT_EQ(failure.Message(), wintest::StatusText(REGDB_E_CLASSNOTREG));
    }
    EXPECT_EQ(points.current, 1);
    EXPECT_TRUE(memo.lines.empty());
    EXPECT_TRUE(viewer.positions.empty());
}

TEST_F(SamplingRunOnSystemRunTime, FailedElevationReadKeepsEarlierLinesAndTheConnections) {
    viewer.RegisterClasses();
    // The answers are used one per read across both runs: the first run takes two and stops at the
    // failure, and the third serves the first record of the next run. Reads after that succeed
    // without a prepared answer.
    viewer.readAnswers = {{S_OK}, {E_FAIL, L"No terrain under the view.\r\n"}, {S_OK}};
    try {
        Run();
        FAIL() << "the failed read went unnoticed";
    } catch (const velmora::EOleException& failure) {
        EXPECT_EQ(failure.Message(), "No terrain under the view");
        EXPECT_EQ(failure.ErrorCode(), E_FAIL);
    }
    EXPECT_EQ(memo.lines, std::vector<std::string>{"116.391\t39.907\t1234.50"});
    // The cursor is left on the record whose read failed, the second one.
    EXPECT_EQ(points.current, 1);
    EXPECT_TRUE(GlobeApplication1.Connected());
    EXPECT_TRUE(GlobeView1.Connected());

    // The next run starts again at the first record, on the same connections.
    Run();
    // One line from the failed run and three from the full one: the first record is appended
    // again, not replaced.
    EXPECT_EQ(memo.lines.size(), 4u);
    EXPECT_EQ(viewer.applicationsCreated, 1);
    EXPECT_EQ(viewer.viewsCreated, 1);
}

TEST_F(SamplingRunOnSystemRunTime, PointQueryWithoutAnObjectEndsTheRunWithItsOwnText) {
    viewer.RegisterClasses();
    viewer.queryGivesNoObject = true;
    try {
        Run();
        FAIL() << "the run read an elevation from no object";
    } catch (const velmora::EOleException& failure) {
        // The query itself succeeds and the client raises nothing for an empty point, so the run
        // has to notice it before reading.
        EXPECT_EQ(failure.Message(), catalogue::PointQueryGaveNoObject);
    }
    EXPECT_EQ(viewer.reads, 0);
    EXPECT_TRUE(memo.lines.empty());
    // One wait and no read: the first point was positioned and waited for, and the run ended at
    // its query.
    EXPECT_EQ(sleeps.Calls(), std::vector<DWORD>{3000});
}

TEST_F(SamplingRunOnSystemRunTime, MissingColumnEndsTheRunBeforeAnyPositioning) {
    viewer.RegisterClasses();
    points.hasLatitude = false;
    try {
        Run();
        FAIL() << "the run went on without a latitude";
    } catch (const velmora::EDatabaseError& failure) {
        EXPECT_EQ(failure.Message(), "DetailCore: Field '\xe7\xba\xac\xe5\xba\xa6' not found");
    }
    EXPECT_TRUE(viewer.positions.empty());
    EXPECT_TRUE(GlobeApplication1.Connected());
    // The application is connected at the start of the run, whereas the view connects at its first
    // PositionView, which the missing column prevents.
    EXPECT_FALSE(GlobeView1.Connected());
}

} // namespace

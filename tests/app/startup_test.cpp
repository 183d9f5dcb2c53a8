// The entry sequence in process, over the program's own modules: start-up, the message loop and
// the exit sequence in their order, the exit codes, and the program's work end to end through
// the real file dialogs, the stand-in globe viewer and the result file. A script module after
// the program's modules drives the window once the loop turns, as a user would.
#include "BoxAnswerer.h"

#include "app/Application.h"
#include "app/GuardedApplication.h"
#include "app/Program.h"
#include "app/StartupInfo.h"
#include "mainwindow/Unit1.h"
#include "platform/globeviewer/StandInGlobeViewer.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "points/DataLink.h"
#include "sampling/NumberTexts.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

using namespace std::string_literals;

const std::string DataDir = VELMORA_TEST_DATA_DIR;

// ---- what the run time and the viewer tell, in one log ----------------------------------------

std::vector<std::string> Log;

// Notes COM's start and end on this thread, with the viewer's objects alive at the end.
class RuntimeLog {
public:
    // Log is shared by the whole file, so each fixture empties it first. The observer stays
    // installed until the destructor replaces it, and every COM start or end in between adds a
    // line.
    RuntimeLog() {
        Log.clear();
        com::SetRuntimeObserver([](com::RuntimeEvent event, HRESULT result) {
            if (event == com::RuntimeEvent::Initialize) {
                // S_OK means this call entered COM first. Any other result, such as the S_FALSE of
                // a repeated call, is logged as "again".
                Log.push_back(result == S_OK ? "CoInitialize" : "CoInitialize again");
                return;
            }
            const globeviewer::ViewerStatistics& viewer = globeviewer::StandInStatistics();
            // Adds up the viewer's live applications, views and points at the moment COM ends. A 0
            // in the logged line therefore proves that all three kinds were released before COM
            // went.
            Log.push_back("CoUninitialize, viewer objects alive: " +
                          std::to_string(viewer.applications.Alive() + viewer.views.Alive() +
                                         viewer.points.Alive()));
        });
    }
    // An empty function takes the observer's place, so COM calls after the fixture's end no longer
    // write to Log.
    ~RuntimeLog() { com::SetRuntimeObserver({}); }
    RuntimeLog(const RuntimeLog&) = delete;
    RuntimeLog& operator=(const RuntimeLog&) = delete;
};

// Notes when the point list goes away.
class QueryWatch : public TDataLink {
public:
    // Where this line stands relative to "window destroyed" and "CoUninitialize" in Log is what
    // the tests compare.
    void DataSetDestroying() override { Log.push_back("query destroyed"); }
};

// ---- running the entry sequence with a script -----------------------------------------------

struct RunResult {
    // Starts at a value that none of the tests expects, so a code that was never set cannot pass
    // for 0, 1 or 217.
    int code = -1;
    // Filled when the script module is finalised; it stays empty if that finalisation does not
    // run.
    std::vector<NotedBox> boxes;
};

// The entry sequence over the program's modules and a script module after them. The script
// runs once the loop turns (from the loop's first timer); beforeStartup runs in the script
// module's initialisation, before the application's start-up.
RunResult RunEntry(const std::function<void()>& script,
                   const FormCreator& createForm = CreateMainForm, const ComModuleCalls& com = {},
                   const std::function<void()>& beforeStartup = {}) {
    RunResult result;
    // Lives outside the module table because both of the script module's functions capture it by
    // reference: the first creates the answerer, the second reads and destroys it.
    std::unique_ptr<BoxAnswerer> answerer;
    // The name given here is the one that the failure boxes show, as in "in module startup_test".
    TModuleTable modules = ProgramModules("startup_test", com);
    // Added last, so it is initialised once the program's own modules are up and finalised before
    // them. The answerer is thus in place before the window is created and goes before the
    // application does.
    modules.Add({"Script",
                 [&] {
                     answerer = std::make_unique<BoxAnswerer>();
                     if (beforeStartup) {
                         beforeStartup();
                     }
                     if (script) {
                         // A zero timer fires at the next turn of any event loop, not at once.
                         // When start-up fails, that is the loop of the failure box, which is why
                         // the failure tests check what was running when the script ran.
                         QTimer::singleShot(0, script);
                     }
                 },
                 [&] {
                     // The notes are copied out before the answerer that holds them is destroyed
                     // in the next step.
                     result.boxes = answerer->Boxes;
                     answerer.reset();
                 }});
    result.code = RunEntrySequence(modules, createForm);
    return result;
}

// Puts the path into the name field of the next file dialog that shows and confirms it with
// Enter, as a user would who pastes it; returns at once. (Typed key by key, the field's
// completion pop-up would take the Enter.)
void AnswerNextFileDialog(const QString& path) {
    // Must be set up before the click that opens the dialog, because that click does not return
    // until the modal dialog closes. The application owns the timer, so a dialog that never
    // appears leaves nothing behind after the run.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Keeps polling every 5 ms while no modal widget is active, or while the active one is
        // something other than a visible file dialog.
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        // Stopped before the key press, so that events handled during the press cannot fire it
        // again. The deletion is deferred because this code runs inside the timer's own signal.
        poll->stop();
        poll->deleteLater();
        // Finds the name field by the object name that Qt's own widget dialog gives it; a native
        // dialog has no such child. The assertion leaves only this function, not the test.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
    poll->start();
}

// Binary mode keeps the "\r\n" line ends as they are on disk. A file that cannot be opened gives
// an empty string, so the caller's comparison fails on content.
std::string FileBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stand-in viewer's terrain, written out again from its definition, so that the expected
// file does not come from the code under test.
double Terrain(double latitude, double longitude) {
    // Both angles are turned into radians first, since the sines and cosines below take radians.
    const double p = latitude * std::numbers::pi / 180.0;
    const double l = longitude * std::numbers::pi / 180.0;
    // At latitude 0 and longitude 0 the first product is 0 and cos(p) is 1, which leaves 1250 +
    // 550 * sin(1) + 90, about 1802.81.
    return 1250 + 900 * std::sin(2 * p) * std::cos(3 * l) +
           std::cos(p) * (550 * std::sin(5 * l + 1) + 240 * std::sin(11 * p + 7 * l) +
                          90 * std::cos(23 * p - 17 * l));
}

// The coordinates come both as text and as numbers, so the expected "117" does not depend on how a
// double is printed. Longitude stands first in the line, while Terrain takes latitude first.
std::string ResultLine(const char* longitude, const char* latitude, double lon, double lat) {
    char elevation[64];
    // Two decimals, as the result file has them: 1802.809 becomes "1802.81".
    std::snprintf(elevation, sizeof elevation, "%.2f", Terrain(lat, lon));
    return std::string(longitude) + "\t" + latitude + "\t" + elevation + "\r\n";
}

// Fixture for the tests that run the whole entry sequence in this process. Each run builds and
// tears down the application, COM and the window on the same thread, so the checks before and
// after a test keep one test's leftovers from changing the next one's result.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        Form1 = nullptr;
        globeviewer::ResetStandInGlobeViewer();
        // COM must not be entered yet, or the program's own call would be logged as "CoInitialize
        // again" and the expected logs would not match. A failure here skips the test body.
        ASSERT_FALSE(com::ApartmentEntered());
    }
    void TearDown() override {
        // Every run leaves the thread as it found it.
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(Form1, nullptr);
        EXPECT_FALSE(com::ApartmentEntered());
        EXPECT_FALSE(HaveExitSteps());
    }
    // As a member it is built before SetUp and destroyed after TearDown, so COM calls made in the
    // test body itself are logged too.
    RuntimeLog runtime;
};

// ---- the modules ----------------------------------------------------------------------------

TEST(Modules, TheProgramsModulesInTheirOrder) {
    std::vector<std::string> names;
    // The table is only built and read here; no module is initialised.
    const TModuleTable modules = ProgramModules();
    for (const TModule& module : modules.Modules()) {
        names.push_back(module.Name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"SysUtils", "Forms", "ComObj", "GlobeViewer",
                                               "Unit1", "Velmora"}));
}

TEST(Modules, FinalisedInReverseOrderOnlyWhenStartedTheFailingOneIncluded) {
    std::vector<std::string> calls;
    TModuleTable modules;
    for (const char* name : {"A", "B", "C", "D"}) {
        // The name is captured by value because the loop variable changes, while all modules write
        // to the same list.
        modules.Add({name,
                     [&calls, name] {
                         calls.push_back("init "s + name);
                         if (name == "C"s) {
                             // C notes its start before it fails, so it counts as started:
                             // Started() is 3, "done C" comes first in the clean-up, and D appears
                             // in neither list.
                             throw EConvertError("C fails");
                         }
                     },
                     [&calls, name] { calls.push_back("done "s + name); }});
    }
    EXPECT_THROW(modules.InitializeModules(), EConvertError);
    EXPECT_EQ(modules.Started(), 3);
    modules.FinalizeModules();
    // The second call must add nothing, which shows that finalising a module also takes it off the
    // started ones.
    modules.FinalizeModules();
    EXPECT_EQ(calls, (std::vector<std::string>{"init A", "init B", "init C", "done C", "done B",
                                               "done A"}));
}

TEST(Modules, ExitStepsRunNewestFirstAndEachOnce) {
    std::vector<int> ran;
    // Steps run from the newest: 3 runs, then 2 notes itself and throws, which leaves 1 waiting.
    // The second RunExitSteps runs only 1, so the failed step is not repeated and the list reads
    // 3, 2, 1.
    AddExitStep([&] { ran.push_back(1); });
    AddExitStep([&] {
        ran.push_back(2);
        throw EConvertError("step 2 fails");
    });
    AddExitStep([&] { ran.push_back(3); });
    EXPECT_THROW(RunExitSteps(), EConvertError);
    EXPECT_TRUE(HaveExitSteps());
    RunExitSteps();
    EXPECT_FALSE(HaveExitSteps());
    EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
}

TEST(Modules, ShowCommandsAndTheStatesTheyAskFor) {
    EXPECT_EQ(StartupShowCommand(), ShowCommandDefault) << "this platform hands none over";
    const struct {
        int command;
        // Among the commands listed, only 3 and 7 ask for a special state; the others, 6 and 10
        // included, give the normal window.
        Qt::WindowState state;
    } cases[] = {{3, Qt::WindowMaximized}, {7, Qt::WindowMinimized}, {2, Qt::WindowNoState},
                 {0, Qt::WindowNoState},   {1, Qt::WindowNoState},   {10, Qt::WindowNoState},
                 {6, Qt::WindowNoState}};
    for (const auto& c : cases) {
        EXPECT_EQ(StartStateForShowCommand(c.command), c.state) << c.command;
    }
}

// ---- the normal road ------------------------------------------------------------------------

TEST_F(Startup, StartsShowsTheWindowAndEndsInOrderOnClose) {
    // An optional tells a script that never ran from one that found COM not entered: the
    // comparison with true below fails in both cases, but the printed value differs.
    std::optional<bool> comDuringLoop;
    QString caption;
    std::string title;
    bool visible = false;
    bool running = false;
    Qt::WindowStates state;
    QWidget* focus = nullptr;
    QWidget* memo = nullptr;
    // Declared outside the script because the data set calls it while the window is being
    // destroyed, long after the script has returned.
    QueryWatch query;
    // The script copies what it sees into locals, since the window no longer exists once RunEntry
    // returns.
    const RunResult result = RunEntry([&] {
        ASSERT_NE(Form1, nullptr);
        comDuringLoop = com::ApartmentEntered();
        caption = Form1->windowTitle();
        title = Application().Title();
        visible = Form1->isVisible();
        running = Application().Running();
        state = Form1->windowState();
        // The first focus goes to the memo once the window is active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form1));
        focus = QApplication::focusWidget();
        memo = &Form1->Memo1->Control();
        EXPECT_EQ(Application().MainForm(), Form1);
        Form1->DetailCore->AddDataLink(query);
        // Qt emits this signal from QObject's own destructor, which runs after those of the
        // derived classes. The expected log has the query going before it.
        QObject::connect(Form1, &QObject::destroyed, [] { Log.push_back("window destroyed"); });
        Form1->close();
    });
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(comDuringLoop, true);
    EXPECT_EQ(caption, QString::fromUtf8("Velmora-------" VELMORA_PUBLISHER_ADDRESS));
    EXPECT_EQ(title, "Ostrevin------" VELMORA_PUBLISHER_ADDRESS);
    EXPECT_EQ(title, ApplicationTitleText());
    EXPECT_TRUE(visible);
    EXPECT_TRUE(running);
    EXPECT_EQ(state, Qt::WindowNoState);
    EXPECT_EQ(focus, memo);
    // Closing without a run: nothing to release, and COM still ends once.
    EXPECT_EQ(Log, (std::vector<std::string>{"CoInitialize", "query destroyed", "window destroyed",
                                             "CoUninitialize, viewer objects alive: 0"}));
    // Opening and closing the window must not start the viewer; only a sampling run needs it.
    EXPECT_EQ(globeviewer::StandInStatistics().applications.created, 0);
}

TEST_F(Startup, OpensSamplesAndSavesEndToEndThenClosesWithUnsavedLinesWithoutAQuestion) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString workbook = folder.filePath("points.xls");
    // The program works on a copy, so the shared test data stays as it is.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(DataDir + "/gnumeric_points.xls"), workbook));
    // Given without an extension on purpose, to check that the save dialog adds the default one.
    const QString results = folder.filePath("results");
    QueryWatch query;
    int recordsOpen = 0;
    std::string memoAtClose;

    const RunResult result = RunEntry([&] {
        Form1->DetailCore->AddDataLink(query);
        QObject::connect(Form1, &QObject::destroyed, [] { Log.push_back("window destroyed"); });

        // The answer is arranged first, because the click below blocks until the dialog has been
        // confirmed.
        AnswerNextFileDialog(workbook);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        // The click has returned, so the workbook is already open and the count is final.
        recordsOpen = Form1->DetailCore->RecordCount();

        // With an offset of 0 the lines carry the points' own coordinates, which is what the
        // expected text is built from.
        Form1->sampleOffset->setText("0");
        QTest::mouseClick(Form1->SpeedButton1, Qt::LeftButton);

        AnswerNextFileDialog(results);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);

        // A second run leaves lines that are never saved; closing asks nothing about them.
        QTest::mouseClick(Form1->SpeedButton1, Qt::LeftButton);
        memoAtClose = Form1->Memo1->Lines().Text();
        Form1->close();
    });

    EXPECT_EQ(result.code, 0);
    // The message part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(result.boxes.empty()) << result.boxes.front().text;
    EXPECT_EQ(recordsOpen, 3);
    const std::string expected = ResultLine("116.5", "39.9", 116.5, 39.9) +
                                 ResultLine("117", "40", 117, 40) +
                                 ResultLine("118.125", "41.5", 118.125, 41.5);
    // The name typed without an extension was saved with the default one.
    EXPECT_EQ(FileBytes(results + ".txt"), expected);
    // The second run adds its three lines to the first three instead of replacing them, while the
    // file keeps only the first run's.
    EXPECT_EQ(memoAtClose, expected + expected);
    // One application and one view object for both runs; all released with the window, before
    // COM ends; the query went with the window.
    EXPECT_EQ(globeviewer::StandInStatistics().applications.created, 1);
    EXPECT_EQ(globeviewer::StandInStatistics().views.created, 1);
    // Three points in each of two runs make six positionings.
    EXPECT_EQ(globeviewer::StandInStatistics().positionViewCalls, 6);
    EXPECT_EQ(Log, (std::vector<std::string>{"CoInitialize", "query destroyed", "window destroyed",
                                             "CoUninitialize, viewer objects alive: 0"}));
}

TEST_F(Startup, TheLoopHandlesWhatWaitsBeforeItEnds) {
    int handled = 0;
    class Counting : public QObject {
    public:
        // Counts into the test's variable, so the number can be read apart from the object's own
        // life.
        explicit Counting(int& count) : count_(count) {}
        bool event(QEvent* event) override {
            if (event->type() == QEvent::User) {
                ++count_;
                return true;
            }
            return QObject::event(event);
        }

    private:
        int& count_;
    };
    // Owned by the test and not by the script: Qt drops the events posted to an object that is
    // destroyed, so it must still exist when the loop gets to the event.
    std::unique_ptr<Counting> counting;
    const RunResult result = RunEntry([&] {
        counting = std::make_unique<Counting>(handled);
        // Posted before the close, so it waits in the queue ahead of the quit. Qt takes ownership
        // of a posted event, hence the new.
        QCoreApplication::postEvent(counting.get(), new QEvent(QEvent::User));
        Form1->close();
        EXPECT_TRUE(Application().Running()) << "the close only posts the quit";
        // Nothing posted is delivered while the script is still running; the count reaches 1 only
        // after it returns.
        EXPECT_EQ(handled, 0);
    });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(handled, 1);
    counting.reset();
}

TEST_F(Startup, TheEndOfTheDesktopSessionEndsTheLoopAsAClose) {
    bool shownWhenQuit = false;
    const RunResult result = RunEntry([&] {
        // Unlike the other tests, the script does not close the window; the posted Quit alone has
        // to end the loop, and the text in the memo must not raise a question.
        shownWhenQuit = Form1->isVisible();
        Form1->Memo1->Control().setPlainText("never saved");
        // What the session manager's end of the session sends the application.
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    });
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(shownWhenQuit);
    EXPECT_TRUE(result.boxes.empty());
    EXPECT_EQ(Log.back(), "CoUninitialize, viewer objects alive: 0");
}

TEST_F(Startup, TheShowCommandSetsTheWindowsFirstState) {
    const struct {
        int command;
        Qt::WindowState state;
    } cases[] = {{3, Qt::WindowMaximized},
                 {7, Qt::WindowMinimized},
                 {2, Qt::WindowNoState},
                 {0, Qt::WindowNoState}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Qt::WindowStates state;
        // Every case is a complete run with an application of its own. The command is set in the
        // script module's initialisation, because the window's first state is already fixed when
        // the loop starts.
        const RunResult result = RunEntry(
            [&] {
                state = Form1->windowState();
                Form1->close();
            },
            CreateMainForm, {}, [&] { Application().SetShowCommand(c.command); });
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(state, c.state);
    }
}

// ---- the COM flag ---------------------------------------------------------------------------

TEST_F(Startup, AFailedComStartUpCallIsNotUndone) {
    int uninitialized = 0;
    ComModuleCalls failing;
    failing.Initialize = [](LPVOID reserved) {
        EXPECT_EQ(reserved, nullptr);
        // The cast is needed because the literal is unsigned; as an HRESULT it is negative, which
        // is what marks a failure.
        return static_cast<HRESULT>(0x80010106u); // RPC_E_CHANGED_MODE
    };
    failing.Uninitialize = [&] { ++uninitialized; };
    bool windowShown = false;
    const RunResult result = RunEntry(
        [&] {
            windowShown = Form1->isVisible();
            EXPECT_FALSE(ComFlag());
            Form1->close();
        },
        CreateMainForm, failing);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.boxes.empty()) << "a failed call shows nothing";
    EXPECT_TRUE(windowShown);
    // A CoUninitialize must match a successful CoInitialize, so a failed call must not be followed
    // by one.
    EXPECT_EQ(uninitialized, 0);
    EXPECT_TRUE(Log.empty());
}

TEST_F(Startup, COMAlreadyInitialisedCountsAsSuccessAndIsUndoneOnce) {
    // Taken by the test first, so that the program's own call is the repeated one.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const RunResult result = RunEntry([&] {
        EXPECT_TRUE(ComFlag());
        Form1->close();
    });
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(com::ApartmentEntered()) << "the outer CoInitialize still holds";
    // Balances the test's own call; without it the check in TearDown would find COM still entered.
    CoUninitialize();
    EXPECT_EQ(Log.front(), "CoInitialize");
    EXPECT_EQ(Log[1], "CoInitialize again");
    // One end comes from the program's exit and one from the line above.
    EXPECT_EQ(std::count(Log.begin(), Log.end(), "CoUninitialize, viewer objects alive: 0"), 2);
}

// ---- failures -------------------------------------------------------------------------------

// A main window whose construction fails where the data-access command object is created,
// after the window's own components exist.
class WindowThatCannotBeCreated : public TForm1 {
public:
    // TForm1 is already fully built when this body runs, so throwing from here also makes the base
    // class take its components down again.
    WindowThatCannotBeCreated() {
        // Records whether the global already pointed at this object before its constructor had
        // finished.
        FormWasSetDuringConstruction = Form1 == this;
        throw Exception(std::string(catalogue::DataAccessMissing));
    }
    // Static because the object itself does not survive its failed construction.
    static inline bool FormWasSetDuringConstruction = false;
};

void CreateWindowThatCannotBeCreated(TApplication& application) {
    application.InstantiateForm<WindowThatCannotBeCreated>(Form1);
}

TEST_F(Startup, AFailureInTheWindowsConstructionShowsTheStartupFailureBoxAndEndsWith1) {
    // The script's timer fires inside the box's own loop, never in the message loop.
    bool loopRan = false;
    const RunResult result =
        RunEntry([&] { loopRan = Application().Running(); }, CreateWindowThatCannotBeCreated);
    EXPECT_EQ(result.code, ExitCodeStartupFailure);
    EXPECT_TRUE(WindowThatCannotBeCreated::FormWasSetDuringConstruction);
    EXPECT_FALSE(loopRan);
    // Stops the test if there is no box, since the lines below read the first entry.
    ASSERT_EQ(result.boxes.size(), 1u);
    const NotedBox& box = result.boxes[0];
    EXPECT_EQ(box.caption, "Application Error");
    EXPECT_TRUE(box.errorIcon);
    // A pattern instead of fixed text, because the eight hexadecimal digits of the address differ
    // between builds and runs.
    EXPECT_TRUE(::testing::internal::RE::FullMatch(
        box.text, "Exception Exception in module startup_test at [0-9A-F]{8}\\.\n"
                  "Error creating object\\.  Please verify that the Microsoft Data Access "
                  "Components 2\\.1 \\(or later\\) have been properly installed\\.\n"))
        << box.text;
    // The modules that were initialised are finalised: COM ends once.
    EXPECT_EQ(
        Log, (std::vector<std::string>{"CoInitialize", "CoUninitialize, viewer objects alive: 0"}));
}

TEST(StartupChild, AFailureInTheWindowsConstructionEndsTheProcessWithExitCode1) {
    // This style starts the test binary anew for the child instead of going on in a forked copy,
    // so the child sets up its own application from the beginning.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is looked for in the child's standard error, so the box text has to be written
    // there to be seen from this process.
    EXPECT_EXIT(
        {
            std::unique_ptr<BoxAnswerer> answerer;
            TModuleTable modules = ProgramModules("startup_test");
            modules.Add({"Answer", [&] { answerer = std::make_unique<BoxAnswerer>(true); },
                         [&] { answerer.reset(); }});
            std::exit(RunEntrySequence(modules, CreateWindowThatCannotBeCreated));
        },
        ::testing::ExitedWithCode(1),
        "box \\[Application Error\\] Exception Exception in module startup_test at "
        "[0-9A-F]{8}\\.\nError creating object\\.");
}

// A window whose first showing fails.
class WindowThatCannotBeShown : public TForm1 {
public:
    // Logged from the destructor because the script cannot connect to the window's destroyed
    // signal in time: the first showing fails before the loop turns.
    ~WindowThatCannotBeShown() override { Log.push_back("window destroyed"); }

protected:
    bool event(QEvent* event) override {
        // Only the showing fails; every other event takes its normal way, so the window can still
        // be destroyed in the usual manner.
        if (event->type() == QEvent::Show) {
            throw EConvertError("cannot show");
        }
        return TForm1::event(event);
    }
};

TEST_F(Startup, AFailureWhileTheWindowIsFirstShownEndsWith1AfterTheWholeExitSequence) {
    // The script's timer fires inside the box's own loop, never in a turn of the message loop.
    bool loopTurned = false;
    // Turning() is asked instead of Running(), to tell a turn of the message loop from the box's
    // own loop.
    const RunResult result =
        RunEntry([&] { loopTurned = GuardedApplication::Instance()->Turning(); },
                 [](TApplication& app) { app.InstantiateForm<WindowThatCannotBeShown>(Form1); });
    EXPECT_EQ(result.code, ExitCodeStartupFailure);
    EXPECT_FALSE(loopTurned);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].caption, "Application Error");
    EXPECT_TRUE(result.boxes[0].text.starts_with("Exception EConvertError in module startup_test"))
        << result.boxes[0].text;
    // The thrown text has no full stop; the box adds it.
    EXPECT_TRUE(result.boxes[0].text.ends_with("\ncannot show.\n")) << result.boxes[0].text;
    EXPECT_EQ(Log, (std::vector<std::string>{"CoInitialize", "window destroyed",
                                             "CoUninitialize, viewer objects alive: 0"}));
}

// Fails when the window system's surface of the window it watches is about to go.
class FailsWhenDestroyed : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The surface event comes once when the surface is created and once before it goes, so the
        // type is checked as well and creation passes.
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            throw EConvertError("cannot destroy");
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(Startup, AFailureWhileTheWindowIsDestroyedEndsWith1) {
    // Declared before the run because the filter is called in the exit sequence, after the script
    // has returned.
    FailsWhenDestroyed filter;
    const RunResult result = RunEntry([&] {
        // Surface events go to the QWindow behind the widget, not to the widget, so the filter is
        // installed there. The handle exists because the window has been shown.
        Form1->windowHandle()->installEventFilter(&filter);
        // Qt lets a window's surface go when the window is closed, also when the session ends,
        // inside the loop; the loop left directly keeps it until the exit step destroys it.
        QCoreApplication::exit(0);
    });
    // The loop itself ended with 0; the failure in the exit step replaces that code.
    EXPECT_EQ(result.code, ExitCodeStartupFailure);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_EQ(result.boxes[0].caption, "Application Error");
    EXPECT_TRUE(result.boxes[0].text.ends_with("\ncannot destroy.\n")) << result.boxes[0].text;
    EXPECT_EQ(Log.back(), "CoUninitialize, viewer objects alive: 0");
}

// Fails on its first timer, outside any click handler.
class FailsOnItsTimer : public QObject {
protected:
    void timerEvent(QTimerEvent* event) override {
        // Stopped before the throw, otherwise the zero timer would fail again on every turn and
        // bring up box after box.
        killTimer(event->timerId());
        throw EOverflow(std::string(catalogue::FloatingPointOverflow));
    }
};

TEST_F(Startup, AFailureInsideTheLoopShowsTheErrorBoxAndTheLoopGoesOn) {
    FailsOnItsTimer failing;
    bool stillRunning = false;
    const RunResult result = RunEntry([&] {
        failing.startTimer(0);
        // The 50 ms leave the zero timer time to fail first; that this function then runs at all
        // shows that the loop outlived the failure.
        QTimer::singleShot(50, [&] {
            stillRunning = Application().Running() && Form1->isVisible();
            Form1->close();
        });
    });
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(stillRunning);
    ASSERT_EQ(result.boxes.size(), 1u);
    EXPECT_TRUE(result.boxes[0].errorIcon);
    // An error inside the loop carries the application's title, unlike the "Application Error"
    // caption of failures in start-up and exit.
    EXPECT_EQ(result.boxes[0].caption, ApplicationTitleText());
    EXPECT_EQ(result.boxes[0].text, "Floating point overflow.");
}

TEST_F(Startup, AFailureInModuleInitialisationReportsRuntimeError217) {
    // No window system named: the report goes to standard error.
    const std::optional<std::string> platform =
        qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
            ? std::optional<std::string>(qgetenv("QT_QPA_PLATFORM").toStdString())
            : std::nullopt;
    // The three variables are cleared for this run only and put back below, because the other
    // tests in this process need the window system again.
    qunsetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");

    std::vector<std::string> finalised;
    TModuleTable modules;
    const TModuleTable program = ProgramModules("startup_test");
    // Rebuilds the program's table with a failing module between "SysUtils" and "Forms", and wraps
    // each finalisation so that it notes its name first.
    for (const TModule& module : program.Modules()) {
        if (module.Name == "Forms") {
            // Fails before the window system is reached, after the run time's module.
            modules.Add({"Failing", [] { throw EConvertError("module fails"); },
                         [&] { finalised.push_back("Failing"); }});
        }
        TModule watched = module;
        // The module is captured by value, which keeps the original finalisation at hand although
        // the copy's is being replaced here.
        watched.Finalization = [&finalised, module] {
            finalised.push_back(module.Name);
            // A module may come without a finalisation, and calling an empty std::function would
            // throw.
            if (module.Finalization) {
                module.Finalization();
            }
        };
        modules.Add(watched);
    }
    ::testing::internal::CaptureStderr();
    const int code = RunEntrySequence(modules);
    const std::string output = ::testing::internal::GetCapturedStderr();

    if (platform) {
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*platform));
    }
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
    }
    if (!wayland.isEmpty()) {
        qputenv("WAYLAND_DISPLAY", wayland);
    }
    EXPECT_EQ(code, RuntimeErrorBeforeStart);
    EXPECT_TRUE(::testing::internal::RE::FullMatch(output, "Runtime error 217 at [0-9A-F]{8}\n"))
        << output;
    // The failing module counts as started and is finalised first, then the one before it. "Forms"
    // and those after it never started, so they do not appear.
    EXPECT_EQ(finalised, (std::vector<std::string>{"Failing", "SysUtils"}));
    EXPECT_TRUE(Log.empty()) << "COM was never started";
}

// ---- settings announcements -----------------------------------------------------------------

// Makes a locale whose decimal point is a comma in a folder of its own.
bool MakeCommaLocale(const std::filesystem::path& folder) {
    const auto source = folder / "comma.src";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // localedef reads it.
    std::ofstream(source) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
                             "grouping -1\nEND LC_NUMERIC\n";
    // The source defines only LC_NUMERIC, which localedef complains about; -c makes it write the
    // locale all the same.
    const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '" +
                                (folder / "vc_VC.UTF-8").string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    // The exit status can report those complaints, so success is judged by the compiled file being
    // there.
    return std::filesystem::exists(folder / "vc_VC.UTF-8" / "LC_NUMERIC");
}

TEST_F(Startup, EachSettingsAnnouncementReadsTheLocalesDecimalSeparatorAgain) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Without a locale that uses a comma, the test could not tell a fresh reading from the old
    // value.
    if (!MakeCommaLocale(folder.path().toStdString())) {
        GTEST_SKIP() << "localedef cannot build locales here (the locales package is missing)";
    }
    const QByteArray savedAll = qgetenv("LC_ALL");
    const QByteArray savedPath = qgetenv("LOCPATH");
    std::vector<char> seen;
    const RunResult result = RunEntry([&] {
#if defined(__SANITIZE_ADDRESS__)
        // glibc's newlocale leaks its copy of LOCPATH on every call.
        __lsan::ScopedDisabler ignoreGlibcLeak;
#endif
        seen.push_back(DecimalSeparator());
        // glibc looks for compiled locales in the folder that LOCPATH names, so the locale need
        // not be installed on the system.
        qputenv("LOCPATH", folder.path().toLocal8Bit());
        qputenv("LC_ALL", "vc_VC.UTF-8");
        seen.push_back(DecimalSeparator()); // not yet read again
        QEvent locale(QEvent::LocaleChange);
        // Delivered at once and not queued, so the event may live on the stack and its effect can
        // be read on the next line.
        QCoreApplication::sendEvent(QCoreApplication::instance(), &locale);
        seen.push_back(DecimalSeparator());
        qputenv("LC_ALL", "C");
        // Announces a different change, with the locale now back at "C": the separator must be
        // read again for this event too.
        QEvent palette(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &palette);
        seen.push_back(DecimalSeparator());
        Form1->close();
    });
    // Where LC_ALL was not set, this leaves it empty, which the locale lookup treats as unset.
    qputenv("LC_ALL", savedAll);
    if (savedPath.isEmpty()) {
        qunsetenv("LOCPATH");
    } else {
        qputenv("LOCPATH", savedPath);
    }
    // Changing the environment does not alter the separator already read, so it is read once more
    // for the tests that follow.
    ReadDecimalSeparator();
    EXPECT_EQ(result.code, 0);
    // In order: the value at start, the same after the environment changed without an
    // announcement, the comma after the locale event, and the point after the palette event.
    EXPECT_EQ(seen, (std::vector<char>{'.', '.', ',', '.'}));
}

// ---- the real program -----------------------------------------------------------------------

TEST(Program, WithoutAReachableWindowSystemReportsRuntimeError217OnStandardError) {
    // Forces the X11 platform onto a display number where no server is expected. timeout ends a
    // hanging program after 60 seconds, with a kill 5 seconds later, and 2>&1 is needed because
    // popen reads only standard output.
    const std::string command = "env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DISPLAY=:9973 "
                                "timeout -k 5 60 '" VELMORA_PROGRAM "' 2>&1 </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // Reads until the program closes its output; a line longer than the buffer arrives in pieces
    // and is joined again here.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // pclose waits for the command and returns a wait status, so the exit code has to be taken out
    // with the macros below.
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 217) << output;
    // Only the end of the output is fixed, because Qt writes its own messages about the display
    // first; the leading line break requires the report to start a line of its own.
    EXPECT_TRUE(
        ::testing::internal::RE::PartialMatch(output, "\nRuntime error 217 at [0-9A-F]{8}\n$"))
        << output;
}

} // namespace
} // namespace velmora::testing

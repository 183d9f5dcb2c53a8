#include "app/Program.h"

#include "app/Application.h"
#include "app/FatalBoxes.h"
#include "app/GuardedApplication.h"
#include "app/StartupInfo.h"
#include "globe/OleErrors.h"
#include "mainwindow/Unit1.h"
#include "platform/sysutils/SysUtils.h"
#include "sampling/NumberTexts.h"

#ifndef _WIN32
#include "platform/globeviewer/StandInGlobeViewer.h"
#endif

#include <QIcon>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#ifndef VELMORA_PUBLISHER_ADDRESS
#error "VELMORA_PUBLISHER_ADDRESS must be defined by the build"
#endif

namespace velmora {

TForm1* Form1 = nullptr;

namespace {

// What the modules hold between their initialisation and their finalisation.
struct ModuleState {
    // Qt keeps references to the argument count and vector. Only the program's file name is
    // handed over: the program reads no command line, also not Qt's own options.
    std::string programPath;
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<TApplication> application;
    std::unique_ptr<GuardedApplication> qt;
    ComModuleCalls com;
    bool comFlag = false;
};

// The top-level failure handler's box for failures that leave start-up: installed by the run
// time's module, gone again when that module is finalised.
bool startupFailureBoxInstalled = false;
// The COM flag of the modules that run now.
const ModuleState* runningModules = nullptr;

// The module table whose initialisation runs now, for the window system's fatal end.
TModuleTable* modulesStarting = nullptr;
QtMessageHandler previousMessageHandler = nullptr;

// Qt ends the process with a fatal message when the window system cannot be reached, from
// inside the QApplication's construction. That is a failure of module initialisation: the
// modules started so far are finalised and the run-time error report goes to standard error
// (no box can show without the window system), then the process ends with 217 at once, as
// nothing can be unwound through Qt's frames.
void OnQtMessageWhileStarting(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
    if (type != QtFatalMsg) {
        if (previousMessageHandler != nullptr) {
            previousMessageHandler(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(message));
        }
        return;
    }
    const void* address = __builtin_return_address(0);
    qInstallMessageHandler(previousMessageHandler);
    if (modulesStarting != nullptr) {
        modulesStarting->FinalizeModules();
    }
    const std::string text = RuntimeErrorText(RuntimeErrorBeforeStart, address) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(RuntimeErrorBeforeStart);
}

// Thrown by the exit hook while the entry sequence runs: a report asked for the program's
// end with the code. Not a failure kind, so that no guard takes it for one.
struct ProgramEnd {
    int code;
};

const void* RaiseAddressOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& own) {
        return own.RaiseAddress();
    } catch (...) {
        return nullptr;
    }
}

// The top-level failure handler for a failure that leaves start-up (steps 2 to 5) or the
// exit steps. Does not return: the box's end comes back as ProgramEnd.
[[noreturn]] void TopLevelFailure(const std::exception_ptr& failure) {
    if (!startupFailureBoxInstalled) {
        ReportRuntimeError(RuntimeErrorBeforeStart, RaiseAddressOf(failure));
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& known) {
        ReportStartupFailure(known);
    } catch (...) {
        ReportStartupFailure(Exception(""));
    }
}

// Runs the exit steps that are left; a failure in one shows the start-up failure box and the
// rest still run. Answers the code that a box asked for, else code.
int RunRemainingExitSteps(int code) {
    while (HaveExitSteps()) {
        try {
            try {
                RunExitSteps();
            } catch (const ProgramEnd&) {
                throw;
            } catch (...) {
                TopLevelFailure(std::current_exception());
            }
        } catch (const ProgramEnd& end) {
            code = end.code;
        }
    }
    return code;
}

class ExitHookScope {
public:
    ExitHookScope() : previous_(SetExitHook([](int code) { throw ProgramEnd{code}; })) {}
    ~ExitHookScope() { SetExitHook(std::move(previous_)); }
    ExitHookScope(const ExitHookScope&) = delete;
    ExitHookScope& operator=(const ExitHookScope&) = delete;

private:
    ExitHook previous_;
};

} // namespace

std::string ApplicationTitleText() {
    return std::string("Ostrevin------") + VELMORA_PUBLISHER_ADDRESS;
}

bool ComFlag() noexcept {
    return runningModules != nullptr && runningModules->comFlag;
}

TModuleTable ProgramModules(std::string_view programPath, ComModuleCalls com) {
    auto state = std::make_shared<ModuleState>();
    state->programPath = programPath.empty() ? std::string("velmora") : std::string(programPath);
    state->com = std::move(com);

    TModuleTable modules;
    modules.Add({"SysUtils",
                 [state] {
                     runningModules = state.get();
                     // The decimal separator of the user's locale.
                     ReadDecimalSeparator();
                     startupFailureBoxInstalled = true;
                 },
                 [state] {
                     startupFailureBoxInstalled = false;
                     if (runningModules == state.get()) {
                         runningModules = nullptr;
                     }
                 }});
    modules.Add({"Forms",
                 [state] {
                     state->application = std::make_unique<TApplication>();
                     state->application->SetShowCommand(StartupShowCommand());
                     state->application->SetSettingsChangedHook([] { ReadDecimalSeparator(); });
                     state->argv[0] = state->programPath.data();
                     previousMessageHandler = qInstallMessageHandler(OnQtMessageWhileStarting);
                     state->qt = std::make_unique<GuardedApplication>(state->argc, state->argv);
                     qInstallMessageHandler(previousMessageHandler);
                     previousMessageHandler = nullptr;
                     // The program's icon, which the taskbar button and the frame show.
                     state->qt->setWindowIcon(QIcon(QStringLiteral(":/MAINICON.png")));
                 },
                 [state] {
                     // The application object goes with its window and taskbar button.
                     state->application.reset();
                     state->qt.reset();
                 }});
    modules.Add({"ComObj",
                 [state] {
                     Application().AddStartupHook(
                         [state] { state->comFlag = SUCCEEDED(state->com.Initialize(nullptr)); });
                 },
                 [state] {
                     if (state->comFlag) {
                         state->comFlag = false;
                         state->com.Uninitialize();
                     }
                 }});
#ifndef _WIN32
    modules.Add({"GlobeViewer", [] { OleCheck(globeviewer::RegisterStandInGlobeViewer()); },
                 [] { globeviewer::UnregisterStandInGlobeViewer(); }});
#endif
    modules.Add({"Unit1", {}, {}});
    modules.Add({"Velmora", {}, {}});
    return modules;
}

void CreateMainForm(TApplication& application) {
    application.InstantiateForm<TForm1>(Form1);
}

int RunEntrySequence(TModuleTable& modules, const FormCreator& createForm) {
    const ExitHookScope exitHook;
    int code = ExitCodeNormal;
    try {
        // 1. Module initialisation.
        modulesStarting = &modules;
        try {
            modules.InitializeModules();
        } catch (...) {
            modulesStarting = nullptr;
            const std::exception_ptr failure = std::current_exception();
            modules.FinalizeModules();
            ReportRuntimeError(RuntimeErrorBeforeStart, RaiseAddressOf(failure));
        }
        modulesStarting = nullptr;

        // 2 to 5: the application object's start-up, title, main window and loop.
        try {
            TApplication& application = Application();
            application.Startup();
            application.AppTitle(ApplicationTitleText());
            createForm(application);
            application.RunMessageLoop();
            // 6. The exit sequence: the exit steps first, the main window's destruction.
            RunExitSteps();
        } catch (const ProgramEnd&) {
            throw;
        } catch (...) {
            TopLevelFailure(std::current_exception());
        }
    } catch (const ProgramEnd& end) {
        modulesStarting = nullptr;
        code = end.code;
    }
    code = RunRemainingExitSteps(code);
    modules.FinalizeModules();
    return code;
}

int ProgramMain(std::string_view programPath) {
    TModuleTable modules = ProgramModules(programPath);
    return RunEntrySequence(modules);
}

} // namespace velmora

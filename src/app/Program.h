// The program's entry sequence: its modules in their fixed order, the start-up steps, the
// message loop, and the exit sequence with its exit codes. main() is RunEntrySequence over
// ProgramModules(); tests run the same sequence in process over the same modules.
#pragma once

#include "app/System.h"
#include "platform/com/Com.h"

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

class TApplication;
class TForm1;

// The main window: set when it is allocated, emptied when its construction fails and when it
// has been destroyed.
extern TForm1* Form1;

// "Ostrevin------" followed by the publisher's web address.
std::string ApplicationTitleText();

// The two calls of the COM module. Tests replace them to see a start-up call that fails, which
// the object run time of this platform never gives.
struct ComModuleCalls {
    std::function<HRESULT(LPVOID reserved)> Initialize = [](LPVOID reserved) {
        return CoInitialize(reserved);
    };
    std::function<void()> Uninitialize = [] { CoUninitialize(); };
};

// The program's modules in their fixed order: the class library's run time (the locale's
// number settings, the start-up failure box for the top-level failure handler), its forms
// (the start-up show command, the application object and its QApplication), COM (the start-up
// hook that calls CoInitialize, and CoUninitialize at the end when that succeeded), the
// stand-in globe viewer registered as an installed server (not on Windows, where the real
// viewer is installed), the main window's module Unit1 and the program module; the last two
// only count. programPath is the program file, as Qt's argv[0].
TModuleTable ProgramModules(std::string_view programPath = "velmora", ComModuleCalls com = {});

// The COM flag of the running entry sequence: whether the start-up CoInitialize succeeded.
bool ComFlag() noexcept;

// InstantiateForm with TForm1 and Form1.
void CreateMainForm(TApplication& application);
using FormCreator = std::function<void(TApplication& application)>;

// The exit codes.
inline constexpr int ExitCodeNormal = 0;
inline constexpr int ExitCodeStartupFailure = 1;
inline constexpr int RuntimeErrorBeforeStart = 217;

// Module initialisation, TApplication.Startup, AppTitle, InstantiateForm (through
// createForm), RunMessageLoop, then the exit sequence: the exit steps (the main window
// destroyed with all its components), the modules finalised in reverse order, and the exit
// code answered for the process to end with:
//   0    after the main window was closed or the desktop session ended;
//   1    after the start-up failure box, for a failure while the window is created, first
//        shown or destroyed;
//   217  after the run-time error report, for a failure in module initialisation, the
//        window system that cannot be reached among them (there the process ends at once,
//        from inside Qt, with the report on standard error).
// Failures inside the loop go to the error box and the loop goes on.
int RunEntrySequence(TModuleTable& modules, const FormCreator& createForm = CreateMainForm);

// main(): RunEntrySequence over ProgramModules(programPath).
int ProgramMain(std::string_view programPath);

} // namespace velmora

// The show command that start-up reads, on the system's run time: a child process is launched
// with each kind of start-up information and reports StartupShowCommand() as its exit code.
#include "app/StartupInfo.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Start-up tells these apart by value; they must be the system's own show commands.
static_assert(velmora::ShowCommandMaximized == SW_SHOWMAXIMIZED);
static_assert(velmora::ShowCommandMinimizedNoActivate == SW_SHOWMINNOACTIVE);
static_assert(velmora::ShowCommandDefault == SW_SHOWDEFAULT);

// The helper program, built next to the test program.
std::string ChildPath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::string folder(path, length);
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder + "startupinfo_child.exe";
}

// Launches the helper with the given start-up flags and show command; its exit code, or none
// when it could not be started or did not end in time.
std::optional<DWORD> ChildShowCommand(DWORD flags, WORD showWindow) {
    const std::string child = ChildPath();
    std::string commandLine = "\"" + child + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = flags;
    startup.wShowWindow = showWindow;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(child.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessA(" << child << ") failed: " << GetLastError();
        return std::nullopt;
    }
    std::optional<DWORD> result;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &code)) {
        result = code;
    } else {
        ADD_FAILURE() << "the child did not end";
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

struct LaunchCase {
    const char* name;
    DWORD flags;
    WORD showWindow;
    DWORD expected;
};

TEST(StartupShowCommand, ChildReportsTheShowCommandItWasLaunchedWith) {
    const LaunchCase cases[] = {
        {"maximised", STARTF_USESHOWWINDOW, SW_SHOWMAXIMIZED, 3},
        {"minimised without activating", STARTF_USESHOWWINDOW, SW_SHOWMINNOACTIVE, 7},
        {"any other command as it is", STARTF_USESHOWWINDOW, SW_SHOWMINIMIZED, 2},
        {"hidden: zero is a command, not its absence", STARTF_USESHOWWINDOW, SW_HIDE, 0},
        {"no start-up information", 0, 0, 10},
        // Without the flag the field means nothing, whatever it holds.
        {"a show command without the flag", 0, SW_SHOWMAXIMIZED, 10},
        {"other flags only", STARTF_USECOUNTCHARS, SW_SHOWMINNOACTIVE, 10},
    };
    for (const LaunchCase& launch : cases) {
        SCOPED_TRACE(launch.name);
        EXPECT_EQ(ChildShowCommand(launch.flags, launch.showWindow), launch.expected);
    }
}

} // namespace

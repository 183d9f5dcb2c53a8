// The two reports after which the program ends: the start-up failure box, for a failure that
// leaves the entry sequence, and the run-time error box, for a failure before the application
// has started. Both end the program through the exit hook, which start-up replaces with its
// exit sequence and tests replace to stay alive.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace velmora {

// Called with the exit code once a report is closed. It must not return; if it does, the
// program ends with std::exit. An empty hook stands for std::exit.
using ExitHook = std::function<void(int exitCode)>;

// Installs the hook and answers the one it replaces.
ExitHook SetExitHook(ExitHook hook);

// Ends the program with the exit code through the exit hook.
[[noreturn]] void EndProgram(int exitCode);

// The address as an offset into the loaded image (executable or shared object) that holds it,
// eight upper-case hexadecimal digits; "00000000" when the address is null or in no image.
std::string ImageOffsetText(const void* address);

// The program file's name without its folder.
std::string ProgramFileName();

// "Exception <kind> in module <program> at <offset>." CR LF, the message with "." unless it is
// empty or already ends in ".", CR LF; at most 1023 bytes in code page 936. A std::exception of
// another kind is named "Exception", at an unknown address.
std::string StartupFailureText(const std::exception& failure);

// "Runtime error" with the code (0 to 255) right-aligned in three places and the address's
// image offset in the last eight.
std::string RuntimeErrorText(int code, const void* address);

// Where no QApplication exists, both reports make one for their box when a window system is
// named (QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY); with none named, or when it cannot start,
// the text goes to standard error instead.

// The start-up failure box: no owner, modal for the whole program, the error icon, one OK,
// captioned "Application Error". Then ends the program with exit code 1.
[[noreturn]] void ReportStartupFailure(const std::exception& failure);

// The run-time error box: captioned "Error", no icon, one OK. Then ends the program with the
// code; on standard error the text ends with a line break.
[[noreturn]] void ReportRuntimeError(int code, const void* address);

} // namespace velmora

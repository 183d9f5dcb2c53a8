/*
 * Asks Windows for the launcher's show command, with a fixed default otherwise.
 */
#include "app/StartupInfo.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace velmora {

int StartupShowCommand() {
#ifdef _WIN32
    STARTUPINFOA info{};
    info.cb = sizeof info;
    GetStartupInfoA(&info);
    // wShowWindow is meaningful only with this flag set.
    if ((info.dwFlags & STARTF_USESHOWWINDOW) != 0) {
        return info.wShowWindow;
    }
#endif
    return ShowCommandDefault;
}

} // namespace velmora

// What the launching process hands over at start: the show command of the first window.
// No Qt: on Windows it is the system's start-up information.
#pragma once

namespace velmora {

// Show commands (SW_*) that start-up tells apart.
inline constexpr int ShowCommandMaximized = 3;
inline constexpr int ShowCommandMinimizedNoActivate = 7;
inline constexpr int ShowCommandDefault = 10;

// On Windows the show command of the process's start-up information (GetStartupInfoA) when the
// launching process handed one over, else ShowCommandDefault. Other platforms hand none over:
// always ShowCommandDefault.
int StartupShowCommand();

} // namespace velmora

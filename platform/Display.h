#pragma once

#include <optional>
#include <string>

namespace platform {

// Why the window system that Qt will be asked for cannot be opened, found before Qt tries, since
// Qt ends the process (SIGABRT) when it cannot open it: "cannot reach the display :77" when the X
// server of $DISPLAY does not answer, or the platform of $QT_QPA_PLATFORM that Qt has no plugin
// for. Nothing when it can be opened, or when only Qt can tell (a Wayland compositor). Without
// Qt, so that both window programs ask it the same way.
std::optional<std::string> UnreachableDisplay();

} // namespace platform

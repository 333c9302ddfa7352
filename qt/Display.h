#pragma once

#include <optional>
#include <string>

namespace platform {

// The window system that a window program opens its windows on, found before Qt starts, since Qt
// ends the process (SIGABRT) when it cannot open the one it tries. Without Qt, so that both window
// programs ask it the same way.
struct WindowSystem {
    // The platform to ask Qt for: "xcb" where the X server of $DISPLAY answers (directly or
    // through XWayland: the window manager draws the title bars and places the windows where
    // they ask), else "wayland" where the compositor of $WAYLAND_DISPLAY answers and Qt has its
    // Wayland platform. Empty where $QT_QPA_PLATFORM chooses, or where nothing can be opened.
    std::string platform;
    // Why no window can be opened, in one line: "cannot reach the display :77", or what is
    // missing ("... Qt's Wayland platform plugin (qt6-wayland) is not installed").
    std::optional<std::string> problem;
};

// With $DISPLAY, $WAYLAND_DISPLAY or $QT_QPA_PLATFORM set; with none of them there is no display
// to choose from.
WindowSystem ChooseWindowSystem();

// Why the window system cannot be opened; nothing when it can.
std::optional<std::string> UnreachableDisplay();

} // namespace platform

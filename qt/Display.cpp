#include "qt/Display.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The platform that Qt is asked for: the first of $QT_QPA_PLATFORM's list ("wayland;xcb"),
// without its options ("xcb:option=value"); empty for Qt's own choice.
std::string RequestedPlatform() {
    const std::string list = Environment("QT_QPA_PLATFORM");
    const std::string first = list.substr(0, list.find(';'));
    return first.substr(0, first.find(':'));
}

// The directories where Qt looks for its platform plugins.
std::vector<fs::path> PlatformPluginDirectories() {
    std::vector<fs::path> directories;
    if (const std::string own = Environment("QT_QPA_PLATFORM_PLUGIN_PATH"); !own.empty())
        directories.emplace_back(own);
    const std::string paths = Environment("QT_PLUGIN_PATH");
    for (std::size_t start = 0; start <= paths.size();) {
        const std::size_t end = std::min(paths.find(':', start), paths.size());
        if (end > start)
            directories.push_back(fs::path(paths.substr(start, end - start)) / "platforms");
        start = end + 1;
    }
    directories.push_back(fs::path(ZORVELIN_QT_PLUGINS) / "platforms");
    return directories;
}

// Whether a plugin for the platform is installed: Qt's platform plugins are named libq<platform>
// and a variant ("libqxcb.so", "libqwayland-egl.so").
bool HasPlatformPlugin(std::string_view platform) {
    const std::string stem = "libq" + std::string(platform);
    for (const fs::path& directory : PlatformPluginDirectories()) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
            if (entry.path().filename().native().starts_with(stem))
                return true;
        }
    }
    return false;
}

bool XServerAnswers(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// Whether a compositor listens on the Wayland display's socket: the name itself when it is a
// path, else the name in $XDG_RUNTIME_DIR, as Wayland's clients find it.
bool CompositorAnswers(const std::string& display) {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (display.front() != '/' && runtime.empty())
        return false;
    const std::string socketPath = display.front() == '/' ? display : runtime + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    socketPath.copy(address.sun_path, socketPath.size());
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers =
        connection >= 0 &&
        connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connection >= 0)
        close(connection);
    return answers;
}

// The window system that Qt is told of by $QT_QPA_PLATFORM.
WindowSystem Requested(const std::string& platform) {
    if (!HasPlatformPlugin(platform))
        return {"", "cannot reach a display: Qt has no platform \"" + platform +
                        "\" (QT_QPA_PLATFORM)"};
    const std::string display = Environment("DISPLAY");
    if (platform == "xcb" && !XServerAnswers(display))
        return {"", "cannot reach the display " + display};
    return {};
}

} // namespace

WindowSystem ChooseWindowSystem() {
    if (const std::string platform = RequestedPlatform(); !platform.empty())
        return Requested(platform);
    const std::string display = Environment("DISPLAY");
    if (!display.empty() && XServerAnswers(display))
        return {"xcb", std::nullopt};
    const std::string wayland = Environment("WAYLAND_DISPLAY");
    const bool waylandPlatform = HasPlatformPlugin("wayland");
    if (!wayland.empty() && waylandPlatform && CompositorAnswers(wayland))
        return {"wayland", std::nullopt};
    if (display.empty() && wayland.empty())
        return {"", "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"};
    const std::string x = display.empty() ? "" : "cannot reach the display " + display;
    if (wayland.empty())
        return {"", x};
    if (!waylandPlatform)
        return {"", (x.empty() ? "cannot open a window: no X display (DISPLAY is not set)" : x) +
                        " and Qt's Wayland platform plugin (qt6-wayland) is not installed"};
    return {"", (x.empty() ? "cannot reach" : x + " nor") + " the Wayland display " + wayland};
}

std::optional<std::string> UnreachableDisplay() {
    return ChooseWindowSystem().problem;
}

} // namespace platform

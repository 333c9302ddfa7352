#include "platform/Display.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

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

} // namespace

std::optional<std::string> UnreachableDisplay() {
    const std::string platform = RequestedPlatform();
    if (!platform.empty() && !HasPlatformPlugin(platform))
        return "cannot reach a display: Qt has no platform \"" + platform + "\" (QT_QPA_PLATFORM)";
    const std::string display = Environment("DISPLAY");
    const bool usesX = platform == "xcb" || (platform.empty() && !display.empty());
    if (usesX && !XServerAnswers(display))
        return "cannot reach the display " + display;
    return std::nullopt;
}

} // namespace platform

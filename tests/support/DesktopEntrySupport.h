#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How a desktop session would treat the startup entry's file: its checker and its launch.
namespace platform_test {

// Runs an Exec value as a desktop launches it (its arguments, the program looked up in PATH,
// execvp) and returns the exit status, or -1 when the program did not exit.
int LaunchDesktopExec(std::string_view exec);

// What the desktop's own checker, desktop-file-validate, says of a desktop entry file: its
// output, with "exit status N" added when it fails; nothing when it is not installed.
std::optional<std::string> DesktopFileValidateReport(const std::filesystem::path& file);

} // namespace platform_test

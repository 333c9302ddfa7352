#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Windows' own path limit: a path of this many characters or more names nothing.
inline constexpr std::size_t MaxPath = 260;

// The host file that a Windows path names, or nothing when it lies on no mapped drive, is a
// UNC path, is too long, or one of its directories does not exist. Components are looked up
// without regard to ASCII case; a last component that does not exist is returned as given,
// so that a caller may create it. `..` never climbs above the drive's root.
std::optional<std::filesystem::path> HostPath(std::string_view windowsPath);

// The Windows form of a host path: the drive whose root is the longest prefix of it, else Z:.
std::string WindowsPath(const std::filesystem::path& hostPath);

// The process's current directory, in Windows form. It starts as the Windows form of the
// host's working directory.
std::string GetCurrentDir();

// Makes an existing directory the current one; false when the path names no directory.
bool SetCurrentDir(std::string_view windowsPath);

} // namespace platform

#pragma once

#include <filesystem>
#include <string_view>

namespace workshop {

// Whether an argument is a Windows path: a drive letter and a colon ("C:\LOGOS\A.BMP", "d:x").
// Anything else is a host path.
bool IsWindowsPath(std::string_view argument);

// The host file an argument names: a Windows path through the machine's drives, a host path as
// it stands. A file that does not exist yet is returned where it would be created. Throws
// std::runtime_error "<argument>: not on the machine's drives" for a Windows path that names
// nothing there (no such drive, a missing directory, a name no Windows file may have).
std::filesystem::path HostFileOf(std::string_view argument);

} // namespace workshop

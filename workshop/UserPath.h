#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace workshop {

// Whether an argument is a Windows path: a drive letter and a colon ("C:\LOGOS\A.BMP", "d:x").
// Anything else is a host path.
bool IsWindowsPath(std::string_view argument);

// A Windows path that names no file the command may use: "<argument>: <reason>".
class PathError : public std::runtime_error {
  public:
    PathError(std::string_view argument, const std::string& reason);
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// Throws PathError with what is wrong when a Windows path names nothing the command may use: "not
// on the machine's drives" (no such drive), the refusal of a drive's disk image, "the directory
// C:\NOSUCH does not exist", a name no Windows file may have, or "the file is a link that leads
// off drive C:" (a drive's links stay on it). A missing last name is no fault: it may be created.
void CheckWindowsPath(std::string_view argument);

} // namespace workshop

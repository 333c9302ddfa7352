#pragma once

#include <string>
#include <string_view>

// The one place where the disk layers word a failure: "<medium>: <what>", thrown as the
// platform's PlatformError.
namespace platform::disk {

[[noreturn]] void Fail(std::string_view medium, std::string_view what);
// The same with the text of the current errno appended: "<medium>: <what>: <reason>".
[[noreturn]] void FailWithErrno(std::string_view medium, std::string_view what);

} // namespace platform::disk

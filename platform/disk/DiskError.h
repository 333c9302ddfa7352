#pragma once

#include <string>
#include <string_view>

// The one place where the disk layers word a failure: "<medium>: <what>", thrown as the
// platform's PlatformError.
namespace platform::disk {

[[noreturn]] void Fail(std::string_view medium, std::string_view what);
// "<medium>: <reason>; the file system is not sound: check the disk (…)": a fault of the file
// system that a check of the disk finds and mends.
[[noreturn]] void FailNotSound(std::string_view medium, std::string_view reason);
// The same with the text of the current errno appended: "<medium>: <what>: <reason>".
[[noreturn]] void FailWithErrno(std::string_view medium, std::string_view what);

// "make a raw copy with: qemu-img convert -O raw <image> <image>.img", the names quoted for a
// shell where they need it: the advice for an image format that cannot be opened.
std::string RawCopyAdvice(const std::string& image);

} // namespace platform::disk

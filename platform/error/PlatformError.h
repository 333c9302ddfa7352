#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/error/PrintableText.h"

namespace platform {

// A failure of the emulated Windows services that the program lets through to the top, where
// its text is shown to the user as it stands. One type, caught once. Its text is made printable
// (PrintableText) as it is made: the names in it come from disks and settings, and a control
// character in one must neither reach the terminal nor, as a NUL, cut the text short.
class PlatformError : public std::runtime_error {
  public:
    explicit PlatformError(std::string_view message) : std::runtime_error(PrintableText(message)) {}
};

} // namespace platform

#pragma once

#include <stdexcept>

namespace platform {

// A failure of the emulated Windows services that the program lets through to the top, where
// its text is shown to the user as it stands. One type, caught once.
class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace platform

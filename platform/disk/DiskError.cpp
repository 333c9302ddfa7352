#include "platform/disk/DiskError.h"

#include <cerrno>
#include <system_error>

#include "platform/PlatformError.h"

namespace platform::disk {

void Fail(std::string_view medium, std::string_view what) {
    throw PlatformError(std::string(medium) + ": " + std::string(what));
}

void FailWithErrno(std::string_view medium, std::string_view what) {
    const int error = errno;
    Fail(medium, std::string(what) + ": " + std::generic_category().message(error));
}

} // namespace platform::disk

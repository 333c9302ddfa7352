#pragma once

#include "platform/error/PlatformError.h"

namespace platform {

// Raised for a value that cannot be written or read as asked, with the registry's message.
class ERegistryException : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

} // namespace platform

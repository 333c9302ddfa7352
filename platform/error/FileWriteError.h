#pragma once

#include <string>
#include <utility>

#include "platform/error/PlatformError.h"

namespace platform {

// A file that the replacing writer could not write, and left as it was: "<path>: cannot write
// it: <reason>", with the path as the caller gave it.
class FileWriteError : public PlatformError {
  public:
    FileWriteError(std::string path, std::string reason)
        : PlatformError(path + ": cannot write it: " + reason), path_(std::move(path)),
          reason_(std::move(reason)) {}

    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

  private:
    std::string path_;
    std::string reason_;
};

} // namespace platform

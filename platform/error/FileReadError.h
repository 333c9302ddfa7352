#pragma once

#include <string>
#include <utility>

#include "platform/error/PlatformError.h"

namespace platform {

// A file that the small-file reader refused: "<path>: <reason>", with the path as the caller
// gave it.
class FileReadError : public PlatformError {
  public:
    enum class Problem {
        System,      // the system refused (the reason is its text for error())
        NotRegular,  // a FIFO, a device, a socket
        TooLarge,    // more bytes than the caller accepts
        OffDrive,    // a link that leads off the path's drive
        NotOnDrives, // a Windows path that names nothing on the machine's drives
    };

    FileReadError(std::string path, Problem problem, std::string reason, int error = 0)
        : PlatformError(path + ": " + reason), path_(std::move(path)), problem_(problem),
          reason_(std::move(reason)), error_(error) {}

    const std::string& path() const { return path_; }
    Problem problem() const { return problem_; }
    const std::string& reason() const { return reason_; }
    // The errno behind a System problem (EISDIR for a directory, ENOENT for a missing file), else
    // 0.
    int error() const { return error_; }

  private:
    std::string path_;
    Problem problem_;
    std::string reason_;
    int error_;
};

} // namespace platform

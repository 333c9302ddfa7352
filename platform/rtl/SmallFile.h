#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/PlatformError.h"

// The one way the program reads a file whole: a logo, a picture, a settings or startup file.
// Only regular files are read; anything else is refused at once, without waiting on it.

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

    FileReadError(std::string path, Problem problem, std::string reason, int error = 0);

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

// The whole content of a regular file of at most maxBytes. Throws FileReadError with a message
// that names the path and says what is wrong: not a regular file (a FIFO, a device, a directory,
// refused without waiting), larger than maxBytes bytes (also when the file grows while it is
// read), a link that leads off the path's drive, or the system's reason.
std::vector<std::uint8_t> ReadSmallFile(std::string_view windowsPath, std::size_t maxBytes);

// The whole content of a file already open, such as one held under a lock, by the same rules;
// the messages name `shown`.
std::vector<std::uint8_t> ReadOpenRegularFile(int fd, const std::string& shown,
                                              std::size_t maxBytes);

// The same for a host file outside the machine's drives (a picture named on the command line,
// a file in the prefix): links are followed wherever they lead.
std::vector<std::uint8_t> ReadSmallHostFile(const std::filesystem::path& hostPath,
                                            std::size_t maxBytes);

} // namespace platform

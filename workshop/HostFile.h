#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace workshop {

// A host file that cannot be read: "<shown name>: <reason>".
class ReadError : public std::runtime_error {
  public:
    // The reason is the text of an errno.
    ReadError(const std::string& shownName, int error);
    ReadError(const std::string& shownName, const std::string& reason);
    const std::string& reason() const { return reason_; }

  private:
    std::string reason_;
};

// A logo file is 129,078 bytes: a file many times larger is no logo, and reading it whole would
// only cost memory.
inline constexpr std::size_t MaxReadBytes = 16 * 1024 * 1024;

// The whole content of a regular host file (links followed) of at most MaxReadBytes. Throws
// ReadError when it cannot be read, such as "<shownName>: no such file or directory"; a device,
// a pipe or a larger file is refused without reading it, so that nothing waits or fills memory.
std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& file,
                                       const std::string& shownName);

// The whole content of the file that a command's argument names, of at most maxBytes: a Windows
// path on the machine's drives, read never through a link that leaves its drive, or a host path
// as it stands. Throws platform::FileReadError, which names the argument and what is wrong.
std::vector<std::uint8_t> ReadArgumentFile(std::string_view argument, std::size_t maxBytes);

// The content of the logo file that a command's argument names, of at most MaxReadBytes. Throws
// ReadError as ReadHostFile.
std::vector<std::uint8_t> ReadLogoArgument(std::string_view argument);

// The content of a logo file on the machine's drives that the caller has found there (by a
// checked argument, or in a listing of its directory), of at most MaxReadBytes, never read
// through a link that leaves its drive. Throws ReadError as ReadHostFile.
std::vector<std::uint8_t> ReadDriveFile(std::string_view windowsPath);

// Replaces, or creates, the file that a command's argument names with `data`, all at once or not
// at all: a Windows path through the machine's drives, never through a link that leaves its
// drive, or a host path. Only a regular file is replaced. Throws platform::FileWriteError
// "<argument>: cannot write it: <reason>".
void WriteArgumentFile(std::string_view argument, std::span<const std::uint8_t> data);

} // namespace workshop

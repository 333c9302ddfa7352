#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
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

// The reason for an errno, in the lower case of the program's messages: "no such file or
// directory".
std::string ErrorText(int error);

} // namespace workshop

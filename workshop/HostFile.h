#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace workshop {

// A host file that cannot be read: "<shown name>: <reason>", with the errno of the reason.
class ReadError : public std::runtime_error {
  public:
    ReadError(const std::string& shownName, int error);
    int error() const { return error_; }

  private:
    int error_;
};

// The whole content of a host file (links followed). Throws ReadError when it cannot be read,
// such as "<shownName>: no such file or directory".
std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& file,
                                       const std::string& shownName);

// The reason for an errno, in the lower case of the program's messages: "no such file or
// directory".
std::string ErrorText(int error);

} // namespace workshop

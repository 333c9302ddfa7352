#include "workshop/HostFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/SmallFile.h"

namespace workshop {

std::string ErrorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

ReadError::ReadError(const std::string& shownName, int error)
    : ReadError(shownName, ErrorText(error)) {}

ReadError::ReadError(const std::string& shownName, const std::string& reason)
    : std::runtime_error(shownName + ": " + reason), reason_(reason) {}

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& file,
                                       const std::string& shownName) {
    try {
        return platform::ReadSmallHostFile(file, MaxReadBytes);
    } catch (const platform::FileReadError& error) {
        using Problem = platform::FileReadError::Problem;
        if (error.problem() == Problem::System)
            throw ReadError(shownName, error.error());
        if (error.problem() == Problem::TooLarge)
            throw ReadError(shownName, error.reason() + ", far too large for a logo file");
        throw ReadError(shownName, error.reason());
    }
}

} // namespace workshop

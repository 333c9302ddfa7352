#include "workshop/HostFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace workshop {

std::string ErrorText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

ReadError::ReadError(const std::string& shownName, int error)
    : std::runtime_error(shownName + ": " + ErrorText(error)), error_(error) {}

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& file,
                                       const std::string& shownName) {
    const auto fail = [&shownName](int error) { return ReadError(shownName, error); };
    const platform::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        throw fail(errno);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        throw fail(errno);
    if (S_ISDIR(status.st_mode))
        throw fail(EISDIR);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fail(errno);
        if (got == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

} // namespace workshop

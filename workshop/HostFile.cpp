#include "workshop/HostFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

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
    : ReadError(shownName, ErrorText(error)) {}

ReadError::ReadError(const std::string& shownName, const std::string& reason)
    : std::runtime_error(shownName + ": " + reason), reason_(reason) {}

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& file,
                                       const std::string& shownName) {
    const auto fail = [&shownName](int error) { return ReadError(shownName, error); };
    const auto tooLarge = [&shownName] {
        return ReadError(shownName, "larger than " + std::to_string(MaxReadBytes) +
                                        " bytes, far too large for a logo file");
    };
    // Opening a pipe without O_NONBLOCK would wait for a writer.
    const platform::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        throw fail(errno);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        throw fail(errno);
    if (S_ISDIR(status.st_mode))
        throw fail(EISDIR);
    if (!S_ISREG(status.st_mode))
        throw ReadError(shownName, "not a regular file");
    if (static_cast<std::uint64_t>(status.st_size) > MaxReadBytes)
        throw tooLarge();
    std::vector<std::uint8_t> bytes;
    // One allocation of the size the file has, not a doubling per read.
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fail(errno);
        if (got == 0)
            return bytes;
        // The file may have grown since its size was read.
        if (bytes.size() + static_cast<std::size_t>(got) > MaxReadBytes)
            throw tooLarge();
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

} // namespace workshop

#include "platform/host/WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ErrorText.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

using Problem = FileReadError::Problem;

[[noreturn]] void FailSystem(const std::string& shown, int error) {
    throw FileReadError(shown, Problem::System, base::ErrorText(error), error);
}

[[noreturn]] void FailTooLarge(const std::string& shown, std::size_t maxBytes) {
    throw FileReadError(shown, Problem::TooLarge,
                        "larger than " + std::to_string(maxBytes) + " bytes");
}

// Refuses what is not a regular file, or is already larger than the caller accepts, before a
// byte is read; the file's size otherwise.
std::size_t CheckRegular(int fd, const std::string& shown, std::size_t maxBytes) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        FailSystem(shown, errno);
    if (S_ISDIR(status.st_mode))
        FailSystem(shown, EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileReadError(shown, Problem::NotRegular, "not a regular file");
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes)
        FailTooLarge(shown, maxBytes);
    return static_cast<std::size_t>(status.st_size);
}

// Reads to the end, at most one byte past the cap, so that a file that has grown since its size
// was read is refused rather than cut short.
std::vector<std::uint8_t> ReadToEnd(int fd, const std::string& shown, std::size_t expected,
                                    std::size_t maxBytes) {
    const std::size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    std::vector<std::uint8_t> bytes(std::min(expected + 1, limit));
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size > maxBytes)
                FailTooLarge(shown, maxBytes);
            bytes.resize(std::min(std::max<std::size_t>(size * 2, 64 * 1024), limit));
        }
        const ssize_t got = read(fd, bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            FailSystem(shown, errno);
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    if (size > maxBytes)
        FailTooLarge(shown, maxBytes);
    bytes.resize(size);
    return bytes;
}

} // namespace

// Non-blocking, so that a FIFO cannot hang the open; without a controlling terminal, so that
// a terminal device cannot become one.
UniqueFd OpenHostFileForReading(const fs::path& host, const std::string& shown) {
    UniqueFd fd(open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        FailSystem(shown, errno);
    return fd;
}

std::vector<std::uint8_t> ReadOpenRegularFile(int fd, const std::string& shown,
                                              std::size_t maxBytes) {
    const std::size_t size = CheckRegular(fd, shown, maxBytes);
    return ReadToEnd(fd, shown, size, maxBytes);
}

std::vector<std::uint8_t> ReadSmallHostFile(const fs::path& hostPath, std::size_t maxBytes) {
    const std::string shown = hostPath.string();
    const UniqueFd fd = OpenHostFileForReading(hostPath, shown);
    return ReadOpenRegularFile(fd.get(), shown, maxBytes);
}

} // namespace platform

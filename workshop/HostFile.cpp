#include "workshop/HostFile.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include "base/ErrorText.h"
#include "platform/rtl/ReplacingWriter.h"
#include "platform/rtl/SmallFile.h"
#include "workshop/UserPath.h"

namespace workshop {

ReadError::ReadError(const std::string& shownName, int error)
    : ReadError(shownName, base::ErrorReason(error)) {}

// what() carries name and reason together; the reason is also kept alone for callers that report
// the path themselves, as LogoCheck does.
ReadError::ReadError(const std::string& shownName, const std::string& reason)
    : std::runtime_error(shownName + ": " + reason), reason_(reason) {}

namespace {

// A refusal of the small-file reader in the words of the program's messages about logo files.
ReadError LogoReadError(const platform::FileReadError& error, const std::string& shownName) {
    using Problem = platform::FileReadError::Problem;
    // A system failure carries an errno, which the int constructor words through ErrorText; other
    // refusals bring their own reason.
    if (error.problem() == Problem::System)
        return ReadError(shownName, error.error());
    if (error.problem() == Problem::TooLarge)
        return ReadError(shownName, error.reason() + ", far too large for a logo file");
    return ReadError(shownName, error.reason());
}

} // namespace

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& file,
                                       const std::string& shownName) {
    try {
        return platform::ReadSmallHostFile(file, MaxReadBytes);
    } catch (const platform::FileReadError& error) {
        throw LogoReadError(error, shownName);
    }
}

std::vector<std::uint8_t> ReadArgumentFile(std::string_view argument, std::size_t maxBytes) {
    if (IsWindowsPath(argument)) {
        // Checked before the drive is touched; host paths skip this step.
        CheckWindowsPath(argument);
        return platform::ReadSmallFile(argument, maxBytes);
    }
    return platform::ReadSmallHostFile(std::filesystem::path(argument), maxBytes);
}

std::vector<std::uint8_t> ReadLogoArgument(std::string_view argument) {
    try {
        return ReadArgumentFile(argument, MaxReadBytes);
    } catch (const platform::FileReadError& error) {
        throw LogoReadError(error, std::string(argument));
    }
}

std::vector<std::uint8_t> ReadDriveFile(std::string_view windowsPath) {
    try {
        return platform::ReadSmallFile(windowsPath, MaxReadBytes);
    } catch (const platform::FileReadError& error) {
        throw LogoReadError(error, std::string(windowsPath));
    }
}

void WriteArgumentFile(std::string_view argument, std::span<const std::uint8_t> data) {
    // The same split as in ReadArgumentFile, so an argument is taken as the same kind of path for
    // reading and writing.
    if (IsWindowsPath(argument)) {
        CheckWindowsPath(argument);
        platform::ReplaceFile(argument, data, {platform::IfMissing::Create});
    } else
        platform::ReplaceHostFile(std::filesystem::path(argument), data,
                                  platform::IfMissing::Create);
}

} // namespace workshop

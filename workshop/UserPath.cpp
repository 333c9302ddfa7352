#include "workshop/UserPath.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/rtl/FileServices.h"

namespace workshop {
namespace {

// What keeps a Windows path from naming a file the command may use, found by walking its full
// form from the drive's root: the first name that is wrong, or the first directory that is
// missing or is a file. Nothing when the way is sound; the last name need not exist, so that a
// command may create it, unless a separator after it makes it a directory.
std::optional<std::string> FaultOnTheWay(std::string_view argument) {
    const std::optional<std::string> full = platform::FullWindowsPath(argument);
    if (!full)
        return "longer than the " + std::to_string(platform::MaxPath - 1) +
               " characters of a Windows path";
    // A separator after the last name makes it a directory's, as in "C:\WINDOWS\".
    const bool namesADirectory = argument.ends_with('\\') || argument.ends_with('/');
    std::string walked = full->substr(0, 2);
    if (!platform::DirectoryExists(walked + "\\"))
        return "not on the machine's drives";
    std::size_t start = 3;
    while (start < full->size()) {
        const std::size_t end = std::min(full->find('\\', start), full->size());
        const std::string name = full->substr(start, end - start);
        if (!platform::IsWindowsName(name))
            return "\"" + name + "\" is not a name that a Windows file may have";
        walked += "\\" + name;
        if (end == full->size() && !namesADirectory)
            break;
        if (!platform::DirectoryExists(walked)) {
            return platform::FileExists(walked) ? walked + " is a file, not a directory"
                                                : "the directory " + walked + " does not exist";
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The first name on the way to the file, the file itself included, that is a link leading off
// the drive; nothing when the whole way stays on it.
std::optional<std::string> WhereTheWayLeavesTheDrive(std::string_view argument) {
    const std::optional<std::string> full = platform::FullWindowsPath(argument);
    if (!full)
        return std::nullopt;
    for (std::size_t end = full->find('\\', 3); end != std::string::npos;
         end = full->find('\\', end + 1)) {
        if (platform::LeadsOffItsDrive(full->substr(0, end)))
            return full->substr(0, end);
    }
    if (platform::LeadsOffItsDrive(*full))
        return *full;
    return std::nullopt;
}

} // namespace

bool IsWindowsPath(std::string_view argument) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return argument.size() >= 2 && isLetter(argument[0]) && argument[1] == ':';
}

PathError::PathError(std::string_view argument, const std::string& reason)
    : std::runtime_error(std::string(argument) + ": " + reason), reason_(reason) {}

void CheckWindowsPath(std::string_view argument) {
    std::optional<std::string> reason;
    try {
        reason = FaultOnTheWay(argument);
    } catch (const platform::PlatformError& refusal) {
        // A drive whose medium cannot be opened (an image of a format that is refused, say).
        throw PathError(argument, refusal.what());
    }
    if (reason)
        throw PathError(argument, *reason);
    if (const std::optional<std::string> link = WhereTheWayLeavesTheDrive(argument)) {
        const std::string what = link == platform::FullWindowsPath(argument) ? "the file" : *link;
        throw PathError(argument, what + " is a link that leads off drive " + link->substr(0, 2));
    }
}

} // namespace workshop

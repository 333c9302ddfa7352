#include "workshop/UserPath.h"

#include <stdexcept>
#include <string>

#include "platform/Paths.h"

namespace workshop {

bool IsWindowsPath(std::string_view argument) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return argument.size() >= 2 && isLetter(argument[0]) && argument[1] == ':';
}

std::filesystem::path HostFileOf(std::string_view argument) {
    if (!IsWindowsPath(argument))
        return std::filesystem::path(argument);
    if (auto host = platform::HostPath(argument))
        return *std::move(host);
    throw std::runtime_error(std::string(argument) + ": not on the machine's drives");
}

} // namespace workshop

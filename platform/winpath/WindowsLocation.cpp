#include "platform/winpath/WindowsLocation.h"

#include <algorithm>

#include "base/AsciiFold.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
    return base::AsciiUpper(c) >= 'A' && base::AsciiUpper(c) <= 'Z';
}

// Characters that no Windows name holds. A NUL would also cut the host path short and name
// another file.
bool IsForbiddenInNames(char c) {
    switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return static_cast<unsigned char>(c) < 32;
    }
}

bool IsRefusedInNames(char c, PathUse use) {
    return use == PathUse::Access ? IsForbiddenInNames(c) : c == '\0';
}

// Windows' own normalisation of the names of a path, applied name by name. Trailing dots and
// spaces go, so "." and names of nothing but dots and spaces vanish, and ".." climbs one name
// but never past the root. False when a name holds a character that the use refuses.
bool AppendNames(WindowsLocation& location, std::string_view text, PathUse use) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        std::string_view name = text.substr(start, end - start);
        start = end + 1;
        if (std::any_of(name.begin(), name.end(),
                        [use](char c) { return IsRefusedInNames(c, use); }))
            return false;
        if (name == "..") {
            if (!location.names.empty())
                location.names.pop_back();
            continue;
        }
        name = WithoutTrailingDotsAndSpaces(name);
        if (!name.empty())
            location.names.emplace_back(name);
    }
    return true;
}

// "C:\a.bmp\" names nothing on Windows: a path whose last name is followed by a separator (or by
// a last component that normalisation empties) names a directory. A final "." or ".." is a step
// of its own instead.
bool NamesOnlyADirectory(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos)
        return false;
    const std::string_view last = path.substr(separator + 1);
    return last != "." && last != ".." && WithoutTrailingDotsAndSpaces(last).empty();
}

} // namespace

std::string ToText(const WindowsLocation& location) {
    std::string text{location.drive, ':'};
    if (location.names.empty())
        text += '\\';
    for (const std::string& name : location.names)
        text.append("\\").append(name);
    return text;
}

std::optional<WindowsLocation>
ParseWindowsPath(std::string_view path, const WindowsLocation& currentDirectory, PathUse use) {
    if (path.empty() || path.size() >= MaxPath)
        return std::nullopt;
    // UNC paths and device paths (\\server\share, \\.\device) lie on no drive.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        return std::nullopt;
    WindowsLocation location = currentDirectory;
    std::string_view rest = path;
    if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) {
        const char drive = base::AsciiUpper(path[0]);
        rest = path.substr(2);
        // "X:name" continues the current directory only on the current drive.
        if (drive != location.drive || (!rest.empty() && IsSeparator(rest.front())))
            location = {drive, {}};
    } else if (IsSeparator(path.front())) {
        location.names.clear();
    }
    if (!AppendNames(location, rest, use) || ToText(location).size() >= MaxPath)
        return std::nullopt;
    return location;
}

std::optional<LocatedPath> LocatePath(std::string_view path,
                                      const WindowsLocation& currentDirectory) {
    std::optional<WindowsLocation> location = ParseWindowsPath(path, currentDirectory);
    if (!location)
        return std::nullopt;
    return LocatedPath{std::string(path), std::move(*location), NamesOnlyADirectory(path)};
}

LocatedPath LocatedAt(WindowsLocation location) {
    std::string text = ToText(location);
    return {std::move(text), std::move(location), false};
}

std::string_view WithoutTrailingDotsAndSpaces(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    return name;
}

bool IsWindowsName(std::string_view name) {
    return !name.empty() && WithoutTrailingDotsAndSpaces(name).size() == name.size() &&
           std::none_of(name.begin(), name.end(), IsForbiddenInNames);
}

} // namespace platform

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Windows path grammar, with no file system: a path's text taken apart once into a value, a
// drive and the names below its root, normalised as Windows normalises a path for file access.
namespace platform {

// Windows' own path limit: a path of this many characters or more names nothing.
inline constexpr std::size_t MaxPath = 260;

// A path as Windows sees it once it is complete and normalised: a drive and the names below
// its root, none of them empty, "." or "..".
struct WindowsLocation {
    char drive = 'Z';
    std::vector<std::string> names;
};

// A path given for file access, taken apart once: the text as it was given, which messages show,
// and the location it names.
struct LocatedPath {
    std::string given;
    WindowsLocation location;
    // The path ends in a separator after its last name ("C:\WINDOWS\"), or in a last component
    // that normalisation empties (" ", "..."): it names a directory or nothing, never a file.
    bool namesOnlyADirectory = false;
};

// The full text of a location: "C:\" for a drive's root, else "C:\WINDOWS\Logow.sys".
std::string ToText(const WindowsLocation& location);

// What a path is for: access takes only names that a file may have; the full form of a path is
// only normalised, whatever its names hold (a mask such as "*.bmp" among them), save a NUL,
// which ends a Windows string.
enum class PathUse { Access, FullForm };

// The location that a path names, relative forms completed from `currentDirectory`: "X:\a"
// from X's root, "X:a" from the current directory on the current drive and from X's root on
// another, "\a" from the current drive's root, "a" from the current directory. Runs of
// separators count as one, `.` goes, `..` climbs one name but never past the root, and trailing
// dots and spaces of names go. Nothing for an empty path, a UNC or device path, one of MaxPath
// characters or more (given or in full), or a name holding what the use refuses.
std::optional<WindowsLocation> ParseWindowsPath(std::string_view path,
                                                const WindowsLocation& currentDirectory,
                                                PathUse use = PathUse::Access);

// A path given for file access with the location it names (ParseWindowsPath's Access use).
std::optional<LocatedPath> LocatePath(std::string_view path,
                                      const WindowsLocation& currentDirectory);

// A location as a path given in its full text.
LocatedPath LocatedAt(WindowsLocation location);

// A component without the trailing dots and spaces that Windows removes from every name of a
// path ("a.bmp. " is "a.bmp"; "..." is empty).
std::string_view WithoutTrailingDotsAndSpaces(std::string_view name);

// Whether a host name is one that a Windows path can name as it is: not empty, none of
// \ / : * ? " < > | and no control character (codes 1 to 31), and no trailing dot or space.
// A name that fails this would be opened back as another file, or not at all.
bool IsWindowsName(std::string_view name);

} // namespace platform

#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/winpath/WindowsLocation.h"

namespace platform {

// The host file that a Windows path names, or nothing when it lies on no mapped drive, is a
// UNC path, is too long, holds a character that no Windows name may hold, or one of its
// directories does not exist. Components are looked up without regard to ASCII case; a last
// component that does not exist is returned as given, so that a caller may create it. A path
// that ends in a separator after a name ("C:\WINDOWS\") names that directory or nothing, never
// a file. `..` never climbs above the drive's root. The result starts at the drive's root with
// its links resolved and holds the names as they are on the disk.
std::optional<std::filesystem::path> HostPath(std::string_view windowsPath);

// A path given for file access taken apart once, relative forms completed from the current
// directory, so that the steps of one operation act on one location; nothing for a path that
// names nothing whatever the disk holds (as HostPath).
std::optional<LocatedPath> Locate(std::string_view windowsPath);

// HostPath of a path located already.
std::optional<std::filesystem::path> HostPath(const LocatedPath& path);

// The host directory that is a drive's root, its links resolved; nothing for a drive that is not
// mapped to a directory.
std::optional<std::filesystem::path> DriveRoot(char letter);

// The full Windows form of a path ("C:\WINDOWS\Logow.sys"): drive letter in upper case,
// relative forms completed from the current directory, separators, `.`, `..` and trailing dots
// and spaces of components resolved as for file access. Names keep the case they were given
// in; the disk is not looked at. As on Windows, the names may hold any character, wildcards
// included ("C:\a\*.bmp"): only file access refuses what no name may hold. Nothing for a UNC
// path, one too long, an empty one, or one holding a NUL.
std::optional<std::string> FullWindowsPath(std::string_view windowsPath);

// Whether the host file that a Windows path names lies outside its drive once the links on the
// way are followed: a link on the drive that leads off it. False when the path names nothing.
bool LeadsOffItsDrive(std::string_view windowsPath);

// The end of the chain of symbolic links that starts at a host path: the path itself when it is
// no link, else each link's target taken from the link's directory (an absolute one as it
// stands), until a name that is no link or does not exist. Nothing for a chain longer than the
// kernel follows (a loop) or a link that cannot be read.
std::optional<std::filesystem::path> LinkChainEnd(std::filesystem::path path);

// The disk image or block device that a drive's link in dosdevices/ leads to, every link
// resolved; nothing for a drive mapped to a directory, and for one not mapped.
std::optional<std::filesystem::path> DriveMedium(char letter);

// The Windows form of a host path: the drive whose root is the longest prefix of it, else Z:.
// A relative host path is taken from the host's working directory; links are followed as far
// as the path exists.
std::string WindowsPath(const std::filesystem::path& hostPath);

// The process's current directory, in Windows form. It starts as the Windows form of the
// host's working directory.
std::string GetCurrentDir();

// Makes a path the current directory as it is written, without looking at the disk; false when it
// lies on no mapped drive. SetCurrentDir (FileServices.h) makes sure first that it names a
// directory.
bool MakeCurrentDir(std::string_view windowsPath);

// Names that are missing in their exact case are looked up in an index of their directory's
// entries, read once and kept while the directory keeps its identity and modification time.
// A writer of the layer that changes a directory calls this, so that a change made within the
// resolution of the directory's time is not missed.
void ForgetDirectoryIndex(const std::filesystem::path& hostDirectory);

} // namespace platform

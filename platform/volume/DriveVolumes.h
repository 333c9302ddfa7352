#pragma once

#include <optional>
#include <string_view>

#include "platform/volume/Volume.h"

// The volume of each drive: a drive mapped to a host directory is a host volume, one mapped to a
// disk image or block device a FAT volume on it. Each is opened on its first use and kept while
// the machine stays the same.
namespace platform {

// The volume that a drive letter leads to through dosdevices/<letter>:, or nullptr when the
// drive is not mapped. Valid until the machine is reset (ResetMachine). Throws PlatformError,
// naming what the medium is, when the drive leads to a disk image or device that holds no FAT
// file system that can be opened.
Volume* VolumeOf(char driveLetter);

// The volume of the drive that a Windows path names (relative forms completed from the current
// directory); nullptr for an unmapped drive, a UNC path and a path no drive can hold.
Volume* VolumeOfPath(std::string_view windowsPath);

// The volume of the drive of a path located already.
Volume* VolumeOf(const LocatedPath& path);

// A path located once, on the volume of its drive.
struct VolumePath {
    Volume& volume;
    LocatedPath path;
};
// Where a Windows path lies; nothing for one that Locate refuses or on a drive not mapped.
std::optional<VolumePath> OnItsVolume(std::string_view windowsPath);

} // namespace platform

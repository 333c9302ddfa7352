#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/volume/Volume.h"

// Internal to the platform layer: a drive whose link in dosdevices/ leads to a disk image (raw or
// VHD) or a block device, the FAT file system on it being the drive. Names, attributes, sizes and
// times are the directory entries' own. Writes go through the FAT volume's safe steps, with the
// record of what a write has in flight kept in the prefix; a write left by a killed run is
// finished when the volume is opened. Nothing is written on a volume that is not sound, or on a
// disk that a virtual machine holds or the host has mounted through any node that reaches it.
namespace platform {

// Opens the FAT file system of the medium that is drive `letter`, the disk's FAT volume `drive`
// in the order of drive letters (0 for the first); throws PlatformError naming what the medium
// is when it holds none that can be opened, and naming the drive when the disk holds fewer.
std::unique_ptr<Volume> MakeDiskVolume(const std::filesystem::path& medium, std::size_t drive,
                                       char letter);

} // namespace platform

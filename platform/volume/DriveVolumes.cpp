#include "platform/volume/DriveVolumes.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/AsciiFold.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/volume/host/HostVolume.h"
#include "platform/volume/image/DiskVolume.h"

namespace platform {

namespace {

struct VolumeTable {
    unsigned long generation = 0;
    std::array<std::unique_ptr<Volume>, 26> volumes;
    std::array<bool, 26> looked = {};
    // Why a drive's medium could not be opened, said again on each use of the drive.
    std::array<std::string, 26> refusals;
};

VolumeTable& Table() {
    static VolumeTable table{~MachineGeneration(), {}, {}, {}};
    if (table.generation != MachineGeneration())
        table = {MachineGeneration(), {}, {}, {}};
    return table;
}

// The drives whose links lead to one disk take its FAT volumes in letter order: how many of
// the letters before this one lead to the same medium.
std::size_t DriveOnDisk(char letter, const std::filesystem::path& medium) {
    std::size_t drive = 0;
    for (char other = 'A'; other < letter; ++other)
        if (DriveMedium(other) == medium)
            ++drive;
    return drive;
}

// A drive mapped to a host directory is a host volume, one mapped to a disk image or block
// device a FAT volume on it; anything else is not mapped.
std::unique_ptr<Volume> OpenVolume(char letter) {
    if (DriveRoot(letter))
        return MakeHostVolume(letter);
    if (const std::optional<std::filesystem::path> medium = DriveMedium(letter))
        return MakeDiskVolume(*medium, DriveOnDisk(letter, *medium), letter);
    return nullptr;
}

} // namespace

Volume* VolumeOf(char driveLetter) {
    const char letter = base::AsciiUpper(driveLetter);
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    VolumeTable& table = Table();
    const std::size_t index = static_cast<std::size_t>(letter - 'A');
    if (!table.looked[index]) {
        try {
            table.volumes[index] = OpenVolume(letter);
        } catch (const PlatformError& refusal) {
            table.refusals[index] = refusal.what();
        }
        table.looked[index] = true;
    }
    if (!table.refusals[index].empty())
        throw PlatformError(table.refusals[index]);
    return table.volumes[index].get();
}

Volume* VolumeOfPath(std::string_view windowsPath) {
    const std::optional<std::string> full = FullWindowsPath(windowsPath);
    return full ? VolumeOf((*full)[0]) : nullptr;
}

Volume* VolumeOf(const LocatedPath& path) {
    return VolumeOf(path.location.drive);
}

std::optional<VolumePath> OnItsVolume(std::string_view windowsPath) {
    std::optional<LocatedPath> path = Locate(windowsPath);
    Volume* volume = path ? VolumeOf(*path) : nullptr;
    if (!volume)
        return std::nullopt;
    return VolumePath{*volume, std::move(*path)};
}

} // namespace platform

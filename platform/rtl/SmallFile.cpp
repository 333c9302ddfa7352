#include "platform/rtl/SmallFile.h"

#include <cerrno>

#include "base/ErrorText.h"
#include "platform/volume/DriveVolumes.h"

namespace platform {

std::vector<std::uint8_t> ReadSmallFile(std::string_view windowsPath, std::size_t maxBytes) {
    const std::optional<VolumePath> found = OnItsVolume(windowsPath);
    if (found)
        return found->volume.ReadSmallFile(found->path, maxBytes);
    const std::string shown(windowsPath);
    // A name that no file may have, on a drive that is there, names no file.
    if (VolumeOfPath(windowsPath))
        throw FileReadError(shown, FileReadError::Problem::System, base::ErrorText(ENOENT), ENOENT);
    throw FileReadError(shown, FileReadError::Problem::NotOnDrives, "not on the machine's drives");
}

} // namespace platform

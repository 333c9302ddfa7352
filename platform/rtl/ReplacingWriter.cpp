#include "platform/rtl/ReplacingWriter.h"

#include <cerrno>

#include "base/ErrorText.h"
#include "platform/volume/DriveVolumes.h"

namespace platform {

void ReplaceFile(std::string_view windowsPath, std::span<const std::uint8_t> data,
                 ReplaceOptions options) {
    const std::optional<VolumePath> found = OnItsVolume(windowsPath);
    if (found)
        return found->volume.ReplaceFile(found->path, data, options);
    // A name that no file may have, on a drive that is there, names no place for one.
    if (VolumeOfPath(windowsPath))
        throw FileWriteError(std::string(windowsPath), base::ErrorText(ENOENT));
    throw FileWriteError(std::string(windowsPath), "not on the machine's drives");
}

} // namespace platform

#include "platform/rtl/ReplacingWriter.h"

#include "platform/volume/DriveVolumes.h"

namespace platform {

void ReplaceFile(std::string_view windowsPath, std::span<const std::uint8_t> data,
                 ReplaceOptions options) {
    Volume* volume = VolumeOfPath(windowsPath);
    if (!volume)
        throw FileWriteError(std::string(windowsPath), "not on the machine's drives");
    volume->ReplaceFile(windowsPath, data, options);
}

} // namespace platform

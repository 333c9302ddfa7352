#include "platform/rtl/SmallFile.h"

#include "platform/volume/DriveVolumes.h"

namespace platform {

std::vector<std::uint8_t> ReadSmallFile(std::string_view windowsPath, std::size_t maxBytes) {
    Volume* volume = VolumeOfPath(windowsPath);
    if (!volume) {
        throw FileReadError(std::string(windowsPath), FileReadError::Problem::NotOnDrives,
                            "not on the machine's drives");
    }
    return volume->ReadSmallFile(windowsPath, maxBytes);
}

} // namespace platform

// Feeds arbitrary bytes to the whole stack as an image file: the container probe (VHD footer,
// foreign formats), the MBR and the chains of its extended partitions, the boot sector, and the
// opening of each of the disk's first volumes. A refusal is fine; a crash, a hang or a read
// outside the image is not.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/disk/DiskStack.h"
#include "platform/disk/MemoryDevice.h"
#include "platform/error/PlatformError.h"

using namespace platform::disk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t volume = 0; volume < 4; ++volume) {
        try {
            DiskStack stack(std::make_unique<MemoryDevice>(std::vector<uint8_t>(data, data + size),
                                                           "fuzz", 8 << 20),
                            volume);
            stack.volume().List("");
        } catch (const VolumeBeyondDisk&) {
            break;
        } catch (const platform::PlatformError& error) {
            if (std::string(error.what()).find("outside the medium") != std::string::npos)
                std::abort();
        }
    }
    return 0;
}

// Feeds arbitrary bytes to the VHD layer as a whole VHD file: footer, dynamic header and block
// table are parsed, the disk's first sectors and its last one are read, and one sector is
// written where the input's first bytes say, which may append a block. The file may grow to
// 8 MB, no further; nothing may be read or written outside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/PlatformError.h"
#include "platform/disk/MemoryDevice.h"
#include "platform/disk/VhdImage.h"

using namespace platform::disk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryDevice file(std::vector<uint8_t>(data, data + size), "fuzz", 8 << 20);
    try {
        VhdImage disk(file);
        std::vector<uint8_t> sectors(std::min<uint64_t>(disk.size(), 8192));
        disk.Read(0, sectors);
        std::vector<uint8_t> sector(512);
        if (disk.size() >= 512) {
            disk.Read(disk.size() - 512, sector);
            const uint64_t chosen = size >= 4 ? (data[0] | data[1] << 8 | data[2] << 16) : 0;
            disk.Write(chosen * 512 % disk.size() / 512 * 512, sector);
            disk.Read(0, sectors);
        }
    } catch (const platform::PlatformError& error) {
        if (std::string(error.what()).find("outside the medium") != std::string::npos)
            std::abort();
    }
    return 0;
}

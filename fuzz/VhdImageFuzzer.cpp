// Feeds arbitrary bytes to the VHD layer as a whole VHD file: footer, dynamic header and block
// table are parsed, the disk's first sectors and its last one are read, and one sector is
// written where the input's first bytes say, which may append a block or write the footer at
// the end again. The file may grow to 8 MB, no further; nothing may be read or written outside
// it, and a write that succeeds leaves a VHD that opens again and holds what was written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/MemoryDevice.h"
#include "platform/disk/VhdImage.h"
#include "platform/error/PlatformError.h"

using namespace platform::disk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryDevice file(std::vector<uint8_t>(data, data + size), "fuzz", 8 << 20);
    std::vector<uint8_t> sector(512);
    std::optional<uint64_t> written;
    try {
        VhdImage disk(file);
        std::vector<uint8_t> sectors(std::min<uint64_t>(disk.size(), 8192));
        disk.Read(0, sectors);
        if (disk.size() >= 512) {
            disk.Read(disk.size() - 512, sector);
            const uint64_t chosen = size >= 4 ? (data[0] | data[1] << 8 | data[2] << 16) : 0;
            const uint64_t at = chosen * 512 % disk.size() / 512 * 512;
            disk.Write(at, sector);
            written = at;
            disk.Read(0, sectors);
        }
    } catch (const platform::PlatformError& error) {
        if (std::string(error.what()).find("outside the medium") != std::string::npos)
            std::abort();
    }
    if (!written)
        return 0;
    try {
        VhdImage again(file);
        std::vector<uint8_t> back(sector.size());
        again.Read(*written, back);
        if (back != sector)
            std::abort();
    } catch (const platform::PlatformError&) {
        std::abort();
    }
    return 0;
}

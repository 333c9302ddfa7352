#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/ByteDevice.h"

// The on-disk structures of a VHD (big-endian): the 512-byte footer at the end of every VHD (and
// its copy at the start of a dynamic one), and the dynamic disk header with its block allocation
// table. Each carries a checksum: the ones' complement of the sum of its bytes, the checksum
// field counted as zeros.
namespace platform::disk {

constexpr uint32_t kVhdFooterBytes = 512;
constexpr uint32_t kVhdHeaderBytes = 1024;
constexpr uint32_t kVhdUnallocated = 0xFFFFFFFF;

enum class VhdType { Fixed, Dynamic };

struct VhdFooter {
    VhdType type = VhdType::Fixed;
    uint64_t dataOffset = 0; // dynamic: where the dynamic header lies
    uint64_t diskSize = 0;   // the size of the disk it holds ("current size")
};

struct VhdDynamicHeader {
    uint64_t tableOffset = 0;
    uint32_t tableEntries = 0;
    uint32_t blockSize = 0;
};

uint32_t VhdChecksum(std::span<const uint8_t> bytes, size_t checksumAt);

// Throws PlatformError naming `medium` when the footer is not sound: cookie, checksum, a
// differencing disk or another type.
VhdFooter ParseVhdFooter(std::span<const uint8_t> bytes, const std::string& medium);

// The footer that a VHD file goes by: the one in its last 512 bytes; for a dynamic disk whose
// last bytes hold no sound footer (a death while the file grew, a cut file), the copy at its
// start, which QEMU reads first.
struct FileVhdFooter {
    VhdFooter footer;
    std::vector<uint8_t> bytes;
    bool atEnd = true; // false: the footer at the end is missing and goes by the copy
};
// Throws PlatformError naming the file when it holds no sound footer where one belongs, or when
// a dynamic disk's two footers disagree on its type, header or size.
FileVhdFooter ReadVhdFooter(ByteDevice& file);
// Throws when the header is not sound or its table and blocks could not fit a disk of
// `diskSize` bytes. Blocks under 4,096 bytes are refused: their sector bitmap would take less
// than a sector, and VHD programs disagree where their data lies (QEMU puts it at the block's
// start, others a sector further).
VhdDynamicHeader ParseVhdDynamicHeader(std::span<const uint8_t> bytes, uint64_t diskSize,
                                       const std::string& medium);

} // namespace platform::disk

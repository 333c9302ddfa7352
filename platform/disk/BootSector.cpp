/*
 * Decodes the first sector of a FAT volume into a BootSector, or refuses it with a reason. The
 * order of the checks matters: the sector and cluster sizes are validated before they serve as
 * divisors, the layout then yields the count of clusters, and that count alone picks the FAT type.
 * Only then can the fields whose place or meaning depends on the type be read, and the size of the
 * FAT be compared with what the clusters need.
 */
#include "platform/disk/BootSector.h"

#include "base/Bytes.h"

namespace platform::disk {

namespace {

constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
// Clusters are numbered from 2, so this count makes 0x0FFFFFF6 the highest number, just below the
// FAT32 mark for a bad cluster, 0x0FFFFFF7.
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;

// Zero needs its own test, since it would pass the bit test; 512 passes because 512 & 511 is 0.
bool PowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Returns the empty result so that a check can refuse in one statement; a null `why` drops the
// reason.
std::optional<BootSector> Refuse(std::string* why, const char* reason) {
    if (why)
        *why = reason;
    return std::nullopt;
}

uint64_t FatBytesNeeded(FatType type, uint32_t clusterCount) {
    // The first two FAT entries belong to no cluster. A FAT12 entry takes one and a half bytes,
    // rounded up in total: 3 clusters make 5 entries, 7.5 bytes, so 8.
    const uint64_t entries = uint64_t{clusterCount} + 2;
    switch (type) {
    case FatType::Fat12:
        return (entries * 3 + 1) / 2;
    case FatType::Fat16:
        return entries * 2;
    case FatType::Fat32:
        return entries * 4;
    }
    return 0;
}

} // namespace

bool HasBootJump(std::span<const uint8_t> sector) {
    return sector.size() >= 3 && (sector[0] == 0xE9 || (sector[0] == 0xEB && sector[2] == 0x90));
}

std::optional<BootSector> ParseBootSector(std::span<const uint8_t> sector, uint64_t volumeBytes,
                                          std::string* why) {
    if (sector.size() < 512)
        return Refuse(why, "the boot sector is cut short");
    if (!HasBootJump(sector))
        return Refuse(why, "no boot sector jump");
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return Refuse(why, "no boot sector signature");

    BootSector boot;
    boot.bytesPerSector = base::LoadLe16(sector, 0x0B);
    boot.sectorsPerCluster = sector[0x0D];
    boot.reservedSectors = base::LoadLe16(sector, 0x0E);
    boot.fatCount = sector[0x10];
    boot.media = sector[0x15];
    boot.rootEntryCount = base::LoadLe16(sector, 0x11);
    const uint32_t totalSectors16 = base::LoadLe16(sector, 0x13);
    // Kept apart from the field it falls back to, because the FAT32 branch below requires this one
    // to be zero.
    const uint32_t sectorsPerFat16 = base::LoadLe16(sector, 0x16);
    boot.totalSectors = totalSectors16 != 0 ? totalSectors16 : base::LoadLe32(sector, 0x20);
    boot.sectorsPerFat = sectorsPerFat16 != 0 ? sectorsPerFat16 : base::LoadLe32(sector, 0x24);

    if (boot.bytesPerSector < 512 || boot.bytesPerSector > 4096 || !PowerOfTwo(boot.bytesPerSector))
        return Refuse(why, "invalid bytes per sector");
    // With sectors of 4096 bytes, 16 per cluster reach the limit of 65536 exactly and 32 are
    // refused.
    if (!PowerOfTwo(boot.sectorsPerCluster) || boot.clusterBytes() > 65536)
        return Refuse(why, "invalid sectors per cluster");
    if (boot.reservedSectors == 0 || boot.fatCount == 0 || boot.fatCount > 4 ||
        boot.sectorsPerFat == 0)
        return Refuse(why, "invalid reserved sectors or FAT count");
    // The product needs 64 bits: 8388608 sectors of 512 bytes are 2^32 bytes, which would wrap to
    // 0 in 32.
    if (boot.totalSectors == 0 || uint64_t{boot.totalSectors} * boot.bytesPerSector > volumeBytes)
        return Refuse(why, "the file system is larger than its volume");

    const uint64_t rootSectors = (boot.rootBytes() + boot.bytesPerSector - 1) / boot.bytesPerSector;
    boot.dataSector =
        uint64_t{boot.reservedSectors} + uint64_t{boot.fatCount} * boot.sectorsPerFat + rootSectors;
    // Must precede the subtraction below, which is unsigned and would wrap to a huge count.
    if (boot.dataSector >= boot.totalSectors)
        return Refuse(why, "no room for data clusters");
    // A remainder too small for a whole cluster is dropped. With 1 reserved sector, two FATs of 9
    // and 14 root sectors, data starts at sector 33; 2880 sectors in all, one per cluster, leave
    // 2847 clusters, hence FAT12.
    const uint64_t clusters = (boot.totalSectors - boot.dataSector) / boot.sectorsPerCluster;
    if (clusters == 0 || clusters > kMaxFat32Clusters)
        return Refuse(why, "invalid count of clusters");
    boot.clusterCount = static_cast<uint32_t>(clusters);
    boot.type = clusters <= kMaxFat12Clusters   ? FatType::Fat12
                : clusters <= kMaxFat16Clusters ? FatType::Fat16
                                                : FatType::Fat32;

    if (boot.type == FatType::Fat32) {
        if (sectorsPerFat16 != 0 || boot.rootEntryCount != 0)
            return Refuse(why, "a FAT32 volume with a FAT12/16 layout");
        const uint16_t flags = base::LoadLe16(sector, 0x28);
        // Bit 7 says that a single FAT is in use, numbered by the low four bits: 0x0081 selects
        // FAT 1, while 0x0001 still gives FAT 0.
        boot.activeFat = (flags & 0x80) != 0 ? flags & 0x0F : 0;
        if (boot.activeFat >= boot.fatCount)
            return Refuse(why, "the active FAT does not exist");
        boot.rootCluster = base::LoadLe32(sector, 0x2C);
        // With 100 clusters the valid numbers are 2 to 101.
        if (boot.rootCluster < 2 || boot.rootCluster > boot.clusterCount + 1)
            return Refuse(why, "the root directory's cluster is out of range");
        const uint32_t fsInfo = base::LoadLe16(sector, 0x30);
        // A sector number outside the reserved area does not refuse the volume; it is stored as 0,
        // the same as having none.
        boot.fsInfoSector = fsInfo >= 1 && fsInfo < boot.reservedSectors ? fsInfo : 0;
        boot.volumeSerial = base::LoadLe32(sector, 0x43);
    } else {
        if (boot.rootEntryCount == 0)
            return Refuse(why, "a FAT12/16 volume without a root directory");
        boot.volumeSerial = base::LoadLe32(sector, 0x27);
    }
    if (FatBytesNeeded(boot.type, boot.clusterCount) >
        uint64_t{boot.sectorsPerFat} * boot.bytesPerSector)
        return Refuse(why, "the FAT is too small for the clusters");
    // A set bit is only recorded, so a dirty volume still parses.
    boot.dirty = (sector[boot.stateByteOffset()] & 0x01) != 0;
    return boot;
}

} // namespace platform::disk

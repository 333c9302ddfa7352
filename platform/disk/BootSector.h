#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The layout of a FAT file system, from its boot sector (the BIOS parameter block). Every value
// is untrusted: a boot sector is accepted only when the areas it describes lie inside the volume
// that holds it and agree with each other; the FAT type follows from the count of clusters, as
// the format defines it.
namespace platform::disk {

enum class FatType { Fat12, Fat16, Fat32 };

struct BootSector {
    FatType type = FatType::Fat12;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t rootEntryCount = 0; // FAT12/16: entries of the fixed root directory
    uint32_t totalSectors = 0;
    uint32_t clusterCount = 0; // data clusters, numbered 2 .. clusterCount + 1
    uint32_t rootCluster = 0;  // FAT32: first cluster of the root directory
    uint32_t fsInfoSector = 0; // FAT32: sector of FSInfo, 0 when there is none
    // The copy read: FAT32 may say that one copy alone is active (mirroring off); every copy is
    // still written, since fsck.fat and other systems read the first.
    uint32_t activeFat = 0;
    uint8_t media = 0; // the media byte, which FAT entry 0 repeats
    uint32_t volumeSerial = 0;
    bool dirty = false; // the "volume dirty" bit of the boot sector's state byte

    uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    uint64_t fatOffset(uint32_t copy) const {
        return (uint64_t{reservedSectors} + uint64_t{copy} * sectorsPerFat) * bytesPerSector;
    }
    // FAT12/16: the fixed root directory's place and size.
    uint64_t rootOffset() const { return fatOffset(fatCount); }
    uint64_t rootBytes() const { return uint64_t{rootEntryCount} * 32; }
    uint64_t dataOffset() const { return dataSector * uint64_t{bytesPerSector}; }
    uint64_t clusterOffset(uint32_t cluster) const {
        return dataOffset() + uint64_t{cluster - 2} * clusterBytes();
    }
    // Offset of the state byte that holds the dirty bit, inside the boot sector.
    size_t stateByteOffset() const { return type == FatType::Fat32 ? 0x41 : 0x25; }

    uint64_t dataSector = 0;
};

// Whether the sector begins with the jump that every FAT boot sector begins with.
bool HasBootJump(std::span<const uint8_t> sector);

// The boot sector's layout, for a volume of volumeBytes bytes; nothing, with the reason in
// `why`, when the sector is not a FAT boot sector or describes areas outside the volume.
std::optional<BootSector> ParseBootSector(std::span<const uint8_t> sector, uint64_t volumeBytes,
                                          std::string* why = nullptr);

} // namespace platform::disk

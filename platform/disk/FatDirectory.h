#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/disk/BootSector.h"
#include "platform/disk/DirectoryEntry.h"

// One directory of a FAT volume, read whole into memory: the fixed root of FAT12/16, or a chain
// of clusters. It knows where each of its 32-byte slots lies on the volume, finds names as the
// drives do (case folded, long or short name) and finds room for new entries. A directory holds
// at most 65,536 slots, as the format allows; a longer chain is refused.
namespace platform::disk {

class ByteDevice;
class FatTable;

// Reads the clusters of a chain, in its order, into `into` (which ends within the last of them):
// each run of consecutive clusters in one read.
void ReadClusters(ByteDevice& volume, const BootSector& boot, std::span<const uint32_t> clusters,
                  std::span<uint8_t> into);

class FatDirectory {
  public:
    // The root directory when `firstCluster` is 0, else the directory whose chain starts there.
    // Throws PlatformError when its chain is damaged.
    FatDirectory(ByteDevice& volume, const BootSector& boot, const FatTable& fat,
                 uint32_t firstCluster);

    // Its files and subdirectories and its volume label, "." and ".." included.
    const std::vector<DirectoryEntry>& entries() const { return entries_; }
    // The first file or subdirectory named `name` (long or short name, ASCII case folded); never
    // a volume label or a dot entry. Looked up in an index of the names, so that a lookup of each
    // entry of a large directory stays linear in all.
    const DirectoryEntry* Find(std::string_view name) const;
    // Whether a lookup of the entry's own name finds that entry and not an earlier one of the
    // same name (long names that decode alike, or equal to another entry's short name).
    bool FoundByName(const DirectoryEntry& entry) const { return Find(entry.name) == &entry; }
    bool HoldsShortName(const ShortName& name) const;

    bool fixedRoot() const { return fixedRoot_; }
    const std::vector<uint32_t>& clusters() const { return clusters_; }
    uint32_t slotCount() const { return static_cast<uint32_t>(bytes_.size() / kEntryBytes); }
    std::span<const uint8_t> bytes() const { return bytes_; }
    // Where a slot lies on the volume.
    uint64_t SlotOffset(uint32_t slot) const;

    // The first slot of `count` free slots that lie in one sector, where new entries can go
    // without passing the end mark; nothing when the directory has no such room.
    std::optional<uint32_t> FindFreeRun(uint32_t count) const;
    // The first slot of the end mark (the slot count when there is none).
    uint32_t EndMark() const;

  private:
    const BootSector& boot_;
    bool fixedRoot_;
    std::vector<uint32_t> clusters_;
    std::vector<uint8_t> bytes_;
    std::vector<DirectoryEntry> entries_;
    std::unordered_map<std::string, uint32_t> byName_; // folded name: index of its first entry
};

} // namespace platform::disk

#include "platform/disk/FatDirectory.h"

#include <algorithm>

#include "platform/disk/ByteDevice.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FatTable.h"

namespace platform::disk {

namespace {

constexpr uint64_t kMaxDirectoryBytes = 65536 * uint64_t{kEntryBytes};

} // namespace

void ReadClusters(ByteDevice& volume, const BootSector& boot, std::span<const uint32_t> clusters,
                  std::span<uint8_t> into) {
    const size_t clusterBytes = boot.clusterBytes();
    for (size_t first = 0, done = 0; done < into.size();) {
        size_t last = first;
        while ((last + 1) * clusterBytes < into.size() && clusters[last + 1] == clusters[last] + 1)
            ++last;
        const size_t part = std::min((last + 1) * clusterBytes, into.size()) - done;
        volume.Read(boot.clusterOffset(clusters[first]), into.subspan(done, part));
        done += part;
        first = last + 1;
    }
}

FatDirectory::FatDirectory(ByteDevice& volume, const BootSector& boot, const FatTable& fat,
                           uint32_t firstCluster)
    : boot_(boot), fixedRoot_(firstCluster == 0 && boot.type != FatType::Fat32) {
    if (fixedRoot_) {
        bytes_.resize(boot.rootBytes());
        volume.Read(boot.rootOffset(), bytes_);
    } else {
        const uint32_t head = firstCluster == 0 ? boot.rootCluster : firstCluster;
        std::optional<std::vector<uint32_t>> chain = fat.Chain(head);
        if (!chain || chain->size() * uint64_t{boot.clusterBytes()} > kMaxDirectoryBytes)
            FailNotSound(volume.name(), "a directory's chain of clusters is damaged");
        clusters_ = std::move(*chain);
        bytes_.resize(clusters_.size() * size_t{boot.clusterBytes()});
        ReadClusters(volume, boot, clusters_, bytes_);
    }
    entries_ = ParseDirectory(bytes_, boot.type == FatType::Fat32);
    for (uint32_t index = 0; index < entries_.size(); ++index) {
        const DirectoryEntry& entry = entries_[index];
        if (entry.isVolumeLabel() || entry.isDotEntry())
            continue;
        byName_.emplace(FoldedName(entry.name), index);
        byName_.emplace(FoldedName(entry.shortName), index);
    }
}

const DirectoryEntry* FatDirectory::Find(std::string_view name) const {
    const auto found = byName_.find(FoldedName(name));
    return found == byName_.end() ? nullptr : &entries_[found->second];
}

bool FatDirectory::HoldsShortName(const ShortName& name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const DirectoryEntry& entry) { return entry.rawShortName == name; });
}

uint64_t FatDirectory::SlotOffset(uint32_t slot) const {
    const uint64_t at = uint64_t{slot} * kEntryBytes;
    if (fixedRoot_)
        return boot_.rootOffset() + at;
    // With 2,048-byte clusters slot 70 starts at byte 2,240, which is 192 bytes into the second
    // cluster, clusters_[1].
    return boot_.clusterOffset(clusters_[at / boot_.clusterBytes()]) + at % boot_.clusterBytes();
}

uint32_t FatDirectory::EndMark() const {
    for (uint32_t slot = 0; slot < slotCount(); ++slot)
        if (bytes_[size_t{slot} * kEntryBytes] == 0x00)
            return slot;
    return slotCount();
}

std::optional<uint32_t> FatDirectory::FindFreeRun(uint32_t count) const {
    const uint32_t perSector = boot_.bytesPerSector / kEntryBytes;
    const uint32_t end = EndMark();
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    for (uint32_t slot = 0; slot < slotCount(); ++slot) {
        // With 512-byte sectors a sector has 16 slots, so free slots 15 and 16 make no run of two,
        // and a count over 16 finds nothing.
        if (slot % perSector == 0)
            runLength = 0; // a run never crosses a sector
        // Slots from the end mark on are free whatever they hold; before it, 0xE5 marks an erased
        // one.
        const bool free = slot >= end || bytes_[size_t{slot} * kEntryBytes] == 0xE5;
        if (!free) {
            runLength = 0;
            continue;
        }
        if (runLength++ == 0)
            runStart = slot;
        if (runLength == count)
            return runStart;
    }
    return std::nullopt;
}

} // namespace platform::disk

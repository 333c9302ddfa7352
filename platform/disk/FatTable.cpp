/*
 * Keeps one copy of the allocation table in memory and answers all questions about clusters from
 * it. Lookups go through Need, which loads missing pieces, then Get decodes an entry and Classify
 * says what its value means; Chain and FindFault are built on these two. Set changes the memory
 * image and notes the sector, and nothing reaches the device until Flush. Const methods also load
 * pieces and may cache the free count, so they share mutable state and can do device reads.
 */
#include "platform/disk/FatTable.h"

#include <algorithm>

#include "base/Bytes.h"
#include "platform/disk/ByteDevice.h"

namespace platform::disk {

namespace {

// The two extra entries are the reserved ones, 0 and 1. The size is rounded up to whole sectors so
// that Flush can write any of them in full: a FAT12 volume of 2847 clusters needs 4274 bytes,
// which become 4608 with 512-byte sectors.
uint64_t TableBytes(const BootSector& boot) {
    const uint64_t entries = uint64_t{boot.clusterCount} + 2;
    const uint64_t bytes = boot.type == FatType::Fat12   ? (entries * 3 + 1) / 2
                           : boot.type == FatType::Fat16 ? entries * 2
                                                         : entries * 4;
    return (bytes + boot.bytesPerSector - 1) / boot.bytesPerSector * boot.bytesPerSector;
}

} // namespace

FatTable::FatTable(ByteDevice& volume, const BootSector& boot)
    : FatTable(volume, boot, boot.activeFat) {}

// Nothing is read yet. The members are initialised in the order of their declaration, and `bytes_`
// and `read_` depend on `size_`, so that order must stay. The device is held by reference and must
// outlive the table.
FatTable::FatTable(ByteDevice& volume, const BootSector& boot, uint32_t copy)
    : volume_(volume), boot_(boot), offset_(boot.fatOffset(copy)), size_(TableBytes(boot)),
      bytes_(new uint8_t[size_]), read_((size_ + kPieceBytes - 1) / kPieceBytes, false) {}

// Reads each run of pieces not read yet in one read.
void FatTable::Need(size_t at, size_t count) const {
    // `count` must be at least 1, since a count of 0 at offset 0 would wrap.
    const size_t last = (at + count - 1) / kPieceBytes;
    for (size_t piece = at / kPieceBytes; piece <= last; ++piece) {
        if (read_[piece])
            continue;
        // Pieces already loaded end the run and are never read again, because they may hold
        // changes not yet flushed. If pieces 0, 1 and 3 are missing and 2 is loaded, two reads
        // follow: one for 0 and 1, one for 3.
        size_t end = piece;
        while (end <= last && !read_[end])
            read_[end++] = true;
        const size_t from = piece * kPieceBytes;
        const size_t to = std::min(size_, end * kPieceBytes);
        volume_.Read(offset_ + from, std::span<uint8_t>(bytes_.get() + from, to - from));
        piece = end - 1;
    }
}

// The span covers the whole table, so callers index it by absolute offset, but only the range
// asked for is sure to be loaded.
std::span<const uint8_t> FatTable::Bytes(size_t at, size_t count) const {
    Need(at, count);
    return {bytes_.get(), size_};
}

uint32_t FatTable::Get(uint32_t cluster) const {
    switch (boot_.type) {
    case FatType::Fat12: {
        // Two FAT12 entries share three bytes. Cluster 2 takes the low 12 bits of the pair at byte
        // 3, cluster 3 the high 12 bits of the pair at byte 4. The caller must keep `cluster`
        // within the table; it is not checked here.
        const size_t at = cluster + cluster / 2;
        const uint16_t pair = base::LoadLe16(Bytes(at, 2), at);
        return cluster & 1 ? pair >> 4 : pair & 0x0FFF;
    }
    case FatType::Fat16:
        return base::LoadLe16(Bytes(size_t{cluster} * 2, 2), size_t{cluster} * 2);
    case FatType::Fat32:
        return base::LoadLe32(Bytes(size_t{cluster} * 4, 4), size_t{cluster} * 4) & 0x0FFFFFFF;
    }
    return 0;
}

void FatTable::Set(uint32_t cluster, uint32_t value) {
    // Must run before the store, as Get has to see the old value. Freeing a cluster that is
    // already free takes one off and adds it back.
    if (free_) {
        *free_ -= Get(cluster) == 0 ? 1 : 0;
        *free_ += Value(value) == 0 ? 1 : 0;
    }
    const std::span<uint8_t> bytes(bytes_.get(), size_);
    switch (boot_.type) {
    case FatType::Fat12: {
        const size_t at = cluster + cluster / 2;
        Need(at, 2);
        const uint16_t pair = base::LoadLe16(bytes, at);
        // Four bits of the pair belong to the neighbouring entry and are kept: the low four for an
        // odd cluster, the high four for an even one.
        const uint16_t updated =
            cluster & 1 ? static_cast<uint16_t>((pair & 0x000F) | (value & 0x0FFF) << 4)
                        : static_cast<uint16_t>((pair & 0xF000) | (value & 0x0FFF));
        base::StoreLe16(bytes, at, updated);
        // The two bytes may lie in different sectors; when they do not, the set keeps one mark.
        MarkDirty(at);
        MarkDirty(at + 1);
        break;
    }
    case FatType::Fat16:
        // Needed although the whole entry is overwritten: a later load of the piece would undo the
        // change, and Flush writes the entry's neighbours along with it.
        Need(size_t{cluster} * 2, 2);
        base::StoreLe16(bytes, size_t{cluster} * 2, static_cast<uint16_t>(value));
        MarkDirty(size_t{cluster} * 2);
        break;
    case FatType::Fat32: {
        // The top four bits are reserved and kept as they are.
        const size_t at = size_t{cluster} * 4;
        Need(at, 4);
        base::StoreLe32(bytes, at, (base::LoadLe32(bytes, at) & 0xF0000000) | (value & 0x0FFFFFFF));
        MarkDirty(at);
        break;
    }
    }
}

// Sectors are numbered from the start of the table, not of the volume, so one number serves for
// every copy.
void FatTable::MarkDirty(uint64_t byteOffset) {
    dirtySectors_.insert(byteOffset / boot_.bytesPerSector);
}

uint32_t FatTable::endOfChain() const {
    return boot_.type == FatType::Fat12   ? 0x0FFF
           : boot_.type == FatType::Fat16 ? 0xFFFF
                                          : 0x0FFFFFFF;
}

// Expects a value as Get gives it, without FAT32's top four bits. On FAT12 the bad mark is 0xFFF -
// 8 = 0xFF7, and 0xFF8 to 0xFFF end a chain. The value 1, and numbers between the last cluster and
// the bad mark, are invalid.
FatTable::Link FatTable::Classify(uint32_t value) const {
    const uint32_t bad = endOfChain() - 8;
    if (value == 0)
        return Link::Free;
    if (value >= 2 && value <= lastCluster())
        return Link::Next;
    if (value == bad)
        return Link::Bad;
    if (value > bad)
        return Link::End;
    return Link::Invalid;
}

std::optional<std::vector<uint32_t>> FatTable::Chain(uint32_t head) const {
    std::vector<uint32_t> chain;
    uint32_t cluster = head;
    while (true) {
        // The range is tested before Get, as `head` may come straight from a directory entry. A
        // chain without repeats holds at most clusterCount clusters, so one that wants more must
        // loop.
        if (!InRange(cluster) || chain.size() >= boot_.clusterCount)
            return std::nullopt;
        chain.push_back(cluster);
        const uint32_t value = Get(cluster);
        switch (Classify(value)) {
        case Link::End:
            return chain;
        case Link::Next:
            cluster = value;
            break;
        default:
            return std::nullopt;
        }
    }
}

std::optional<std::string> FatTable::FindFault() const {
    Need(0, size_); // in as few reads as the pieces read before leave
    // With media byte 0xF8 the entry must be 0xFF8 on FAT12, 0xFFF8 on FAT16 and 0x0FFFFFF8 on
    // FAT32.
    if (Get(0) != ((endOfChain() & ~0xFFu) | boot_.media))
        return "FAT entry 0 does not match the media byte";
    const uint32_t last = lastCluster();
    std::vector<uint8_t> hasPredecessor(size_t{last} + 1, 0);
    uint32_t inUse = 0;
    uint32_t free = 0;
    for (uint32_t cluster = 2; cluster <= last; ++cluster) {
        const uint32_t value = Get(cluster);
        const Link link = Classify(value);
        if (link == Link::Invalid)
            return "cluster " + std::to_string(cluster) + " points out of range";
        if (link == Link::Next || link == Link::End)
            ++inUse;
        free += link == Link::Free ? 1 : 0;
        if (link != Link::Next)
            continue;
        if (hasPredecessor[value])
            return "two chains meet at cluster " + std::to_string(value);
        hasPredecessor[value] = 1;
        // An invalid entry in the next cluster is not judged here; the loop reports it on reaching
        // that cluster itself.
        const Link nextLink = Classify(Get(value));
        if (nextLink == Link::Free || nextLink == Link::Bad)
            return "a chain runs into the unused cluster " + std::to_string(value);
    }
    // With no cluster reached twice, a walk from each chain's head reaches every cluster in use
    // unless some chain closes on itself.
    uint32_t reached = 0;
    // A head is a cluster in use that no other points to. In a closed ring such as 5 to 6 and back
    // to 5, both have a predecessor, so no walk starts there: they count in `inUse` but not in
    // `reached`.
    for (uint32_t cluster = 2; cluster <= last; ++cluster) {
        const Link link = Classify(Get(cluster));
        if (hasPredecessor[cluster] || (link != Link::Next && link != Link::End))
            continue;
        for (uint32_t at = cluster; reached <= inUse; at = Get(at)) {
            ++reached;
            if (Classify(Get(at)) != Link::Next)
                break;
        }
    }
    if (reached != inUse)
        return "a chain of clusters loops";
    free_ = free; // counted on the way, so that no write counts them again
    // FAT12 entries have no such bit. On the other types a set bit in entry 1 means a clean
    // shutdown.
    if (boot_.type != FatType::Fat12) {
        const uint32_t cleanBit = boot_.type == FatType::Fat16 ? 0x8000 : 0x08000000;
        if ((Get(1) & cleanBit) == 0)
            return "the volume was not shut down cleanly";
    }
    return std::nullopt;
}

// Compared piece by piece, so that a large table is never held twice.
std::optional<uint32_t> FatTable::FindDisagreeingCopy(ByteDevice& volume) const {
    std::vector<uint8_t> copy(std::min(size_, kPieceBytes * 16));
    for (uint32_t index = 0; index < boot_.fatCount; ++index) {
        if (index == boot_.activeFat)
            continue;
        for (size_t at = 0; at < size_; at += copy.size()) {
            const size_t count = std::min(copy.size(), size_ - at);
            const std::span<uint8_t> part = std::span<uint8_t>(copy).first(count);
            volume.Read(boot_.fatOffset(index) + at, part);
            // The comparison is with the table in memory, so changes not yet flushed count as
            // differences. It is also byte for byte, reserved FAT32 bits included.
            if (!std::ranges::equal(part, Bytes(at, count).subspan(at, count)))
                return index;
        }
    }
    return std::nullopt;
}

// Compares decoded entries, so differences in FAT32's reserved bits do not show. Unflushed changes
// do: FinishInFlight frees lost clusters in memory first and then disregards those in this list. A
// cluster that differs in two copies is listed twice.
std::vector<uint32_t> FatTable::DifferingClusters(ByteDevice& volume) const {
    std::vector<uint32_t> differing;
    for (uint32_t index = 0; index < boot_.fatCount; ++index) {
        if (index == boot_.activeFat)
            continue;
        const FatTable copy(volume, boot_, index);
        for (uint32_t cluster = 0; cluster <= lastCluster(); ++cluster)
            if (copy.Get(cluster) != Get(cluster))
                differing.push_back(cluster);
    }
    return differing;
}

uint32_t FatTable::CountFree() const {
    if (!free_) {
        // Asks for everything at once so that missing pieces come in long reads, not one by one as
        // the loop meets them.
        Need(0, size_);
        uint32_t free = 0;
        for (uint32_t cluster = 2; cluster <= lastCluster(); ++cluster)
            free += Get(cluster) == 0 ? 1 : 0;
        free_ = free;
    }
    return *free_;
}

// With 512-byte sectors, cluster 341 starts at byte 341 + 170 = 511, the last of its sector, and
// so runs into the next.
bool FatTable::Straddles(uint32_t cluster) const {
    const uint64_t at = cluster + cluster / 2;
    return boot_.type == FatType::Fat12 && (at + 1) % boot_.bytesPerSector == 0;
}

// Sectors that Set did not touch are left alone, so differences between copies elsewhere remain.
// There is no sync here; callers that depend on the order of writes call Sync themselves.
void FatTable::Flush(ByteDevice& volume) {
    const uint32_t sectorBytes = boot_.bytesPerSector;
    for (uint32_t index = 0; index < boot_.fatCount; ++index) {
        for (uint64_t sector : dirtySectors_) {
            const auto bytes = std::span<const uint8_t>(bytes_.get(), size_)
                                   .subspan(sector * sectorBytes, sectorBytes);
            volume.Write(boot_.fatOffset(index) + sector * sectorBytes, bytes);
        }
    }
    // Cleared only after the last copy is written, so if a write throws, the marks stay for the
    // next Flush.
    dirtySectors_.clear();
}

} // namespace platform::disk

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/BootSector.h"

// The file allocation table of a volume, read into memory piece by piece as its entries are
// first looked at, so that a run reads the parts it touches and a judgment of the whole reads it
// in large sequential pieces: the entries of clusters 0 to clusterCount + 1 (12, 16 or 28 bits
// each) in the bytes of the copy that was read. Changes are made in memory and written out
// sector by sector to the copies on Flush. Every walk is bounded by the count of clusters, so a
// loop in a hostile table ends.
namespace platform::disk {

class ByteDevice;

class FatTable {
  public:
    enum class Link { Free, Next, End, Bad, Invalid };

    // Reads the active copy of the table (the part that covers the volume's clusters), or the
    // copy given.
    FatTable(ByteDevice& volume, const BootSector& boot);
    FatTable(ByteDevice& volume, const BootSector& boot, uint32_t copy);

    uint32_t Get(uint32_t cluster) const;
    void Set(uint32_t cluster, uint32_t value);
    Link Classify(uint32_t value) const;
    uint32_t endOfChain() const;
    uint32_t firstCluster() const { return 2; }
    uint32_t lastCluster() const { return boot_.clusterCount + 1; }
    bool InRange(uint32_t cluster) const { return cluster >= 2 && cluster <= lastCluster(); }

    // The clusters of the chain that starts at `head`, or nothing when it leaves the range, runs
    // into a free or bad cluster, or is longer than the volume (a loop).
    std::optional<std::vector<uint32_t>> Chain(uint32_t head) const;

    // The first fault of the table itself: entry 0 not the media byte's mark, a cluster number
    // out of range, two chains that meet, a chain that loops or runs into a free or bad cluster,
    // the clean-shutdown bit cleared. Nothing when it has none.
    std::optional<std::string> FindFault() const;
    // The first copy that differs from the one read, compared on the device; nothing when all
    // agree.
    std::optional<uint32_t> FindDisagreeingCopy(ByteDevice& volume) const;

    // The clusters (0 and 1 included) whose entries differ in some other copy from this table.
    std::vector<uint32_t> DifferingClusters(ByteDevice& volume) const;

    // The count of free clusters: counted over the whole table once, then kept up by Set.
    uint32_t CountFree() const;
    // Takes the count of free clusters as given (one that a write of ours left true), instead of
    // counting it.
    void TakeFreeCount(uint32_t count) { free_ = count; }

    // FAT12: whether the cluster's entry lies across two sectors, so that no one sector write
    // changes it whole.
    bool Straddles(uint32_t cluster) const;
    // FAT12: the bits of the cluster's entry that lie in the sector of its first byte.
    static uint32_t FirstSectorBits(uint32_t cluster) { return cluster & 1 ? 0x00F : 0x0FF; }

    // Writes the changed sectors to every copy, in ascending order within each copy, copy after
    // copy.
    void Flush(ByteDevice& volume);

  private:
    static constexpr size_t kPieceBytes = 64 * 1024;

    // Reads the pieces of the copy that hold the bytes [at, at + count), where not read yet.
    void Need(size_t at, size_t count) const;
    // The table's bytes, those from `at` to `at + count` read.
    std::span<const uint8_t> Bytes(size_t at, size_t count) const;
    // The part of an entry's value that Get gives.
    uint32_t Value(uint32_t value) const { return value & endOfChain(); }
    void MarkDirty(uint64_t byteOffset);

    ByteDevice& volume_;
    BootSector boot_;
    uint64_t offset_; // of the copy read, on the volume
    size_t size_;
    // Uninitialised until read, so that the pages of a large table that a run never touches are
    // never mapped either.
    std::unique_ptr<uint8_t[]> bytes_;
    mutable std::vector<bool> read_; // by piece
    mutable std::optional<uint32_t> free_;
    std::set<uint64_t> dirtySectors_;
};

} // namespace platform::disk

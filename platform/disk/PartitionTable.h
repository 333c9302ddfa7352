#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/disk/ByteDevice.h"

// The FAT partitions of an MBR disk, primary and logical, in the order Windows 95/98 gives them
// drive letters on a machine's first hard disk. The table and the chain of extended boot records
// are untrusted input: every partition must lie inside the disk (a logical one inside its
// extended partition), the chain may not loop, and it is followed for a bounded number of links.
namespace platform::disk {

// Logical drives followed in one extended partition at most.
inline constexpr int kMaxLogicalDrives = 64;

struct PartitionPlace {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The FAT partitions of the disk whose MBR (first sector, with its signature) is `mbr`: the first
// primary FAT partition (the active one, if one is marked), then the logical FAT drives of the
// extended partitions in chain order, then the other primary FAT partitions. Throws
// PlatformError for a GPT disk, a disk without a FAT partition, and a table or chain that leaves
// its bounds, loops or makes two FAT partitions overlap.
std::vector<PartitionPlace> FatPartitionsInDriveOrder(ByteDevice& disk,
                                                      std::span<const uint8_t> mbr);

} // namespace platform::disk

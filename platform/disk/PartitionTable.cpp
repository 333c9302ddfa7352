/*
 * Turns the partition entries of an MBR, and the chains of boot records behind its extended
 * entries, into one list of FAT partitions in drive order. The primary entries are decoded in
 * place; each extended one goes to a Walk, which reads further sectors and gathers logical drives,
 * record positions and the types it passes over. Bounds are checked as each entry is met, overlaps
 * only at the end, when all places are known. Refusals go through Fail, which does not return, so
 * later steps rely on the earlier checks.
 */
#include "platform/disk/PartitionTable.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "platform/disk/DiskError.h"

namespace platform::disk {

namespace {

constexpr uint64_t kSector = 512;

struct TableEntry {
    bool active = false;
    uint8_t type = 0;
    uint64_t start = 0; // bytes from the start of the disk
    uint64_t length = 0;
};

// Entry `index` of the table in a boot record, whose starts count from `base`.
TableEntry EntryOf(std::span<const uint8_t> record, int index, uint64_t base) {
    // Four entries of 16 bytes fill bytes 446 to 509, right up to the signature at 510.
    const auto entry = record.subspan(446 + 16 * static_cast<size_t>(index), 16);
    // Both sector counts are widened before they are multiplied: 0xFFFFFFFF sectors come to nearly
    // 2 TiB, far past 32 bits. An active byte other than 0x80 counts as not active.
    return {entry[0] == 0x80, entry[4], base + uint64_t{base::LoadLe32(entry, 8)} * kSector,
            uint64_t{base::LoadLe32(entry, 12)} * kSector};
}

bool HasSignature(std::span<const uint8_t> record) {
    return record[510] == 0x55 && record[511] == 0xAA;
}

bool IsFatType(uint8_t type) {
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
           type == 0x0E;
}

bool IsExtendedType(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

std::string TypeText(uint8_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", type);
    return text;
}

// Testing the start against `end` first keeps `end - entry.start` from wrapping, and no sum of
// start and length is formed that could overflow. With end 5120, an entry at 4608 of 512 bytes
// just fits; one of 1024 does not. An empty entry is never inside.
bool Inside(const TableEntry& entry, uint64_t start, uint64_t end) {
    return entry.length != 0 && entry.start >= start && entry.start <= end &&
           entry.length <= end - entry.start;
}

// What the partition table holds, as it is walked.
struct Walk {
    ByteDevice& disk;
    std::vector<PartitionPlace> logical;
    // Shared by all extended partitions of the disk, since the last check compares every record
    // with every drive.
    std::vector<uint64_t> records; // where the extended boot records lie
    std::string otherTypes;        // of the partitions that are neither FAT nor extended

    void NoteOtherType(uint8_t type) {
        otherTypes += (otherTypes.empty() ? "" : ", ") + TypeText(type);
    }

    // Follows the chain of extended boot records of one extended partition: each holds a logical
    // partition (its start counted from the record) and the link to the next record (counted
    // from the extended partition's start).
    void FollowChain(const TableEntry& extended) {
        // Cannot overflow: the caller has already found the extended partition to lie inside the
        // disk.
        const uint64_t end = extended.start + extended.length;
        // Records from here on belong to this chain, so the loop test, the limit and the drive
        // numbers start afresh for each extended partition.
        const size_t first = records.size();
        std::vector<uint8_t> record(kSector);
        for (uint64_t at = extended.start;;) {
            // Compares with every record of the chain, not just the first, so a link back into its
            // middle is caught too. A link with start 0 leads back to the first record and ends
            // here.
            for (size_t seen = first; seen < records.size(); ++seen)
                if (records[seen] == at)
                    Fail(disk.name(), "the chain of logical drives of its extended partition "
                                      "loops");
            // Tested before the record is added: a chain of 64 records passes and the 65th is
            // refused unread. Records without a partition count as well.
            if (records.size() - first == kMaxLogicalDrives)
                Fail(disk.name(), "its extended partition holds more than " +
                                      std::to_string(kMaxLogicalDrives) + " logical drives");
            records.push_back(at);
            const std::string drive = "logical drive " + std::to_string(records.size() - first);
            if (at < extended.start || at > end || end - at < kSector)
                Fail(disk.name(),
                     "the boot record of its " + drive + " lies outside its extended partition");
            disk.Read(at, record);
            if (!HasSignature(record))
                Fail(disk.name(), "the boot record of its " + drive + " is damaged");
            // With the extended partition at sector 1000 and a link of 5000, this record is at
            // sector 6000; a start of 63 in it then means sector 6063.
            const TableEntry partition = EntryOf(record, 0, at);
            // A record may hold no partition and still link onwards, so an empty entry does not
            // end the chain.
            if (partition.type != 0) {
                // The lower bound lies one sector on, so that a logical drive cannot cover its own
                // boot record.
                if (!Inside(partition, at + kSector, end))
                    Fail(disk.name(), "its " + drive + " lies outside its extended partition");
                if (IsFatType(partition.type))
                    logical.push_back({partition.start, partition.length});
                else
                    NoteOtherType(partition.type);
            }
            // Only the type and start of the link count; its length is not looked at, as the next
            // record is checked against the whole extended partition.
            const TableEntry link = EntryOf(record, 1, extended.start);
            if (link.type == 0)
                return;
            at = link.start;
        }
    }
};

bool Overlap(const PartitionPlace& a, const PartitionPlace& b) {
    // The ends are exclusive: a partition of 50 bytes at 100 and one at 150 touch but do not
    // overlap.
    return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

} // namespace

std::vector<PartitionPlace> FatPartitionsInDriveOrder(ByteDevice& disk,
                                                      std::span<const uint8_t> mbr) {
    Walk walk{disk, {}, {}, {}};
    std::vector<TableEntry> primaries;
    int boot = -1; // the primary FAT partition that is drive C:
    for (int index = 0; index < 4; ++index) {
        const TableEntry entry = EntryOf(mbr, index, 0);
        if (entry.type == 0xEE)
            Fail(disk.name(), "a GPT disk; only disks with an MBR partition table, or a bare FAT "
                              "file system, can be opened");
        if (entry.type == 0)
            continue;
        if (IsExtendedType(entry.type)) {
            // Starting at the second sector keeps the partition off the MBR itself.
            if (!Inside(entry, kSector, disk.size()))
                Fail(disk.name(), "its extended partition reaches past the end of the disk");
            walk.FollowChain(entry);
        } else if (IsFatType(entry.type)) {
            if (!Inside(entry, kSector, disk.size()))
                Fail(disk.name(), "its FAT partition reaches past the end of the disk");
            // The first FAT entry is taken at once and gives way only to an active one while it is
            // not active itself. For inactive, active, active the second is kept. The index is
            // taken before the entry is appended, so it is the size of the list at this point.
            if (boot < 0 || (entry.active && !primaries[static_cast<size_t>(boot)].active))
                boot = static_cast<int>(primaries.size());
            primaries.push_back(entry);
        } else {
            walk.NoteOtherType(entry.type);
        }
    }
    const auto placeOf = [](const TableEntry& entry) {
        return PartitionPlace{entry.start, entry.length};
    };
    std::vector<PartitionPlace> drives;
    if (boot >= 0)
        drives.push_back(placeOf(primaries[static_cast<size_t>(boot)]));
    drives.insert(drives.end(), walk.logical.begin(), walk.logical.end());
    // The remaining primaries keep their table order: with the third of three active, the list
    // ends with the first and the second.
    for (size_t index = 0; index < primaries.size(); ++index)
        if (static_cast<int>(index) != boot)
            drives.push_back(placeOf(primaries[index]));
    if (drives.empty())
        Fail(disk.name(), "a disk without a FAT partition (partition types: " +
                              (walk.otherTypes.empty() ? std::string("none") : walk.otherTypes) +
                              ")");
    // The earlier bounds hold each drive inside the disk but not apart from the others, so every
    // pair is compared here.
    for (size_t a = 0; a < drives.size(); ++a)
        for (size_t b = a + 1; b < drives.size(); ++b)
            if (Overlap(drives[a], drives[b]))
                Fail(disk.name(), "two of its FAT partitions overlap");
    // A write to a drive must never change where the next one lies.
    for (const PartitionPlace& drive : drives)
        for (const uint64_t record : walk.records)
            if (Overlap(drive, {record, kSector}))
                Fail(disk.name(), "a boot record of its extended partition lies inside one of "
                                  "its FAT partitions");
    return drives;
}

} // namespace platform::disk

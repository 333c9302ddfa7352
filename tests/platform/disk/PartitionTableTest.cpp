// The FAT drives of MBR disks that sfdisk and mkfs.fat make, primary and logical, in the order
// Windows 95/98 gives them letters; and extended chains that are damaged or hostile, refused by
// name.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "platform/disk/DiskStack.h"
#include "platform/disk/ImageProbe.h"
#include "platform/disk/MemoryDevice.h"
#include "platform/disk/PartitionTable.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::DiskStack;
using platform::disk::LocateFileSystems;

// Checks which FAT file systems LocateFileSystems finds on a partitioned disk, in what order, and
// with what message it refuses a broken extended chain. The drive order tests build images with
// external tools, then compare the places found with those the builder reported and open each one
// through DiskStack. The damage tests start from a good image in memory, derive its layout from
// its own tables, overwrite a few fields and expect one exact message. The last test writes its
// sectors by hand and needs no tools.
struct DriveOrderCase {
    const char* name;
    std::vector<PartitionSpec> partitions; // in table order, logical ones in chain order
    // Position is the drive, value is the index into `partitions`. In the last case below, {1, 3,
    // 0, 2} makes C: the active P2, D: the logical L1, E: P1 and F: P3.
    std::vector<int> letters;              // the partitions as drives C:, D:, ...
};

const DriveOrderCase kDriveOrders[] = {
    {"PrimaryAndTwoLogical",
     {{16, false, false, "DRIVE_P"}, {12, true, false, "DRIVE_L1"}, {32, true, false, "DRIVE_L2"}},
     {0, 1, 2}},
    {"TwoPrimaries", {{12, false, false, "FIRST"}, {16, false, false, "SECOND"}}, {0, 1}},
    {"TheActivePrimaryFirst", {{12, false, false, "FIRST"}, {16, false, true, "ACTIVE"}}, {1, 0}},
    {"LogicalBeforeTheOtherPrimaries",
     {{12, false, false, "P1"},
      {12, false, true, "P2"},
      {12, false, false, "P3"},
      {16, true, false, "L1"}},
     {1, 3, 0, 2}},
};

class DriveOrderTest : public ScratchTest, public ::testing::WithParamInterface<DriveOrderCase> {};

TEST_P(DriveOrderTest, EachFatPartitionIsADriveInWindowsOrder) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mlabel");
    const std::vector<FatImage> made =
        MakeMultiDriveImage(Scratch("disk.img"), GetParam().partitions);
    OpenImage image(Scratch("disk.img"));
    const auto places = LocateFileSystems(*image.source);
    // Fatal on a mismatch, because the loop indexes `letters` by drive and would run past its end
    // if too many places were found.
    ASSERT_EQ(places.size(), GetParam().letters.size());
    for (size_t drive = 0; drive < places.size(); ++drive) {
        const int partition = GetParam().letters[drive];
        SCOPED_TRACE("drive " + std::string(1, static_cast<char>('C' + drive)));
        EXPECT_EQ(places[drive].offset, made[partition].offset);
        EXPECT_EQ(places[drive].length, made[partition].length);
        // Opening by the same index and reading the label shows that DiskStack numbers the drives
        // as LocateFileSystems does.
        DiskStack stack(image.fd.get(), Scratch("disk.img").string(), drive);
        EXPECT_EQ(stack.volume().Label(), GetParam().partitions[partition].label);
    }
    try {
        // Drive indexes start at zero, so the count itself is the first index with no drive.
        DiskStack beyond(image.fd.get(), "disk.img", places.size());
        ADD_FAILURE() << "a volume past the last one opened";
    } catch (const platform::disk::VolumeBeyondDisk& refusal) {
        EXPECT_EQ(refusal.count(), places.size());
        EXPECT_EQ(std::string(refusal.what()),
                  "disk.img holds " + std::to_string(places.size()) + " FAT drives");
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, DriveOrderTest, ::testing::ValuesIn(kDriveOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Damaged and hostile chains ----------------------------------------------------------------

// Where the parts of a disk with a primary partition and two logical ones lie, in sectors.
struct ChainLayout {
    uint64_t extended = 0; // the extended partition, and its first boot record
    uint64_t secondRecord = 0;
    uint64_t firstLogical = 0;
};

uint32_t FieldAt(const std::vector<uint8_t>& disk, uint64_t at) {
    return base::LoadLe32(disk, at);
}

// `at` is a byte offset, and the value is stored lowest byte first: 0x10000000 becomes 00 00 00
// 10.
void SetFieldAt(std::vector<uint8_t>& disk, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        disk[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Entry `index` of the table of the boot record at `sector`: its start and length fields.
uint64_t StartField(uint64_t sector, int index) {
    // The table begins at byte 446 of the sector, with 16 bytes an entry and the start field 8
    // bytes in. Entry 1 of sector 0 thus has its start at 446 + 16 + 8 = 470 and its length at
    // 474.
    return sector * 512 + 446 + 16 * static_cast<uint64_t>(index) + 8;
}
uint64_t LengthField(uint64_t sector, int index) {
    return StartField(sector, index) + 4;
}

// Holds only for an undamaged disk whose single primary is entry 0 and whose extended partition is
// entry 1. In a boot record, entry 0 counts its start from that record, while the link in entry 1
// counts from the start of the extended partition. Both sums use `extended` here because the first
// record lies exactly there.
ChainLayout LayoutOf(const std::vector<uint8_t>& disk) {
    ChainLayout layout;
    layout.extended = FieldAt(disk, StartField(0, 1));
    layout.firstLogical = layout.extended + FieldAt(disk, StartField(layout.extended, 0));
    layout.secondRecord = layout.extended + FieldAt(disk, StartField(layout.extended, 1));
    return layout;
}

struct HostileChain {
    const char* name;
    void (*damage)(std::vector<uint8_t>& disk, const ChainLayout& layout);
    const char* refusal;
};

const HostileChain kHostileChains[] = {
    {"LinkToItself",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         // Links count from the start of the extended partition, so 0 leads back to the first
         // record, which is the one holding this link.
         SetFieldAt(disk, StartField(at.extended, 1), 0);
     },
     "the chain of logical drives of its extended partition loops"},
    {"LinkBackToTheFirstRecord",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         // The second record ends the chain, so its entry 1 must be given an extended type and a
         // length as well as a start to become a link.
         disk[at.secondRecord * 512 + 446 + 16 + 4] = 0x05;
         SetFieldAt(disk, StartField(at.secondRecord, 1), 0);
         SetFieldAt(disk, LengthField(at.secondRecord, 1), 16);
     },
     "the chain of logical drives of its extended partition loops"},
    {"LogicalDriveBeyondItsExtendedPartition",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         // Shortens the extended partition to end 100 sectors after the second record. With that
         // record 1000 sectors in, the length is 1101: the record still fits, but its drive does
         // not.
         SetFieldAt(disk, LengthField(0, 1),
                    static_cast<uint32_t>(at.secondRecord - at.extended + 1 + 100));
     },
     "its logical drive 2 lies outside its extended partition"},
    {"LogicalDriveBeforeItsBootRecord",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         // A start of 0 would put the drive on top of its own boot record.
         SetFieldAt(disk, StartField(at.extended, 0), 0);
     },
     "its logical drive 1 lies outside its extended partition"},
    {"LinkBeyondItsExtendedPartition",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         SetFieldAt(disk, StartField(at.extended, 1), 0x10000000);
     },
     "the boot record of its logical drive 2 lies outside its extended partition"},
    {"ExtendedPartitionBeyondTheDisk",
     [](std::vector<uint8_t>& disk, const ChainLayout&) {
         SetFieldAt(disk, LengthField(0, 1), 0x7FFFFFFF);
     },
     "its extended partition reaches past the end of the disk"},
    {"BootRecordWithoutItsSignature",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         // Clears the second byte of the 0x55 0xAA signature and leaves the table intact.
         disk[at.secondRecord * 512 + 511] = 0;
     },
     "the boot record of its logical drive 2 is damaged"},
    {"LogicalDrivesThatOverlap",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         // Stretches the first drive 4096 sectors past the start of the second record, far enough
         // to run into the second drive. It covers the record too, yet the overlap of the drives
         // is what must be reported.
         SetFieldAt(disk, LengthField(at.extended, 0),
                    static_cast<uint32_t>(at.secondRecord - at.firstLogical + 4096));
     },
     "two of its FAT partitions overlap"},
    {"LogicalDriveOverTheNextBootRecord",
     [](std::vector<uint8_t>& disk, const ChainLayout& at) {
         // Ends the first drive just after the second record's single sector, so it covers that
         // record without reaching the second drive.
         SetFieldAt(disk, LengthField(at.extended, 0),
                    static_cast<uint32_t>(at.secondRecord - at.firstLogical + 1));
     },
     "a boot record of its extended partition lies inside one of its FAT partitions"},
};

class HostileChainTest : public ScratchTest, public ::testing::WithParamInterface<HostileChain> {};

TEST_P(HostileChainTest, IsRefusedByName) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk");
    MakeMultiDriveImage(Scratch("disk.img"),
                        {{12, false, false, "C"}, {12, true, false, "D"}, {12, true, false, "E"}});
    std::vector<uint8_t> disk = ReadHostFile(Scratch("disk.img"));
    // The undamaged disk must yield all three drives, otherwise a later refusal could come from
    // something other than the damage.
    ASSERT_EQ(LocateFileSystems(*std::make_unique<platform::disk::MemoryDevice>(disk)).size(), 3u);
    // The layout is computed before the damage runs, since a case may overwrite the very fields it
    // is derived from.
    GetParam().damage(disk, LayoutOf(disk));
    platform::disk::MemoryDevice device(disk, "disk.img");
    try {
        LocateFileSystems(device);
        ADD_FAILURE() << "the chain was accepted";
    } catch (const platform::PlatformError& refusal) {
        EXPECT_EQ(std::string(refusal.what()), std::string("disk.img: ") + GetParam().refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, HostileChainTest, ::testing::ValuesIn(kHostileChains),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain longer than any disk's, though it never loops: each record links to the next sector.
TEST(LongChainTest, IsFollowedForABoundedNumberOfLogicalDrives) {
    // One record more than the limit; with the limit of 64 in the message below, that is 65
    // records, in sectors 1 to 65.
    constexpr uint32_t kRecords = platform::disk::kMaxLogicalDrives + 1;
    std::vector<uint8_t> disk((kRecords + 8) * 512);
    const auto setField = [&](uint64_t at, uint32_t value) { SetFieldAt(disk, at, value); };
    disk[446 + 4] = 0x0F;
    setField(StartField(0, 0), 1);
    // The extended partition covers sectors 1 to 69 of 73, so neither the disk's end nor the
    // partition's own end can cause the refusal.
    setField(LengthField(0, 0), kRecords + 4);
    for (uint32_t record = 0; record < kRecords; ++record) {
        const uint64_t sector = 1 + record;
        disk[sector * 512 + 510] = 0x55;
        disk[sector * 512 + 511] = 0xAA;
        disk[sector * 512 + 446 + 16 + 4] = 0x05;
        // Relative to the extended partition at sector 1: record 0 links to 1, which is sector 2.
        // Even the last link, 65, leads to sector 66, inside the partition. Entry 0 stays zero in
        // each record, so the limit must hold even for records that describe no drive.
        setField(StartField(sector, 1), record + 1);
        setField(LengthField(sector, 1), 1);
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    platform::disk::MemoryDevice device(disk, "long.img");
    try {
        LocateFileSystems(device);
        ADD_FAILURE() << "the chain was accepted";
    } catch (const platform::PlatformError& refusal) {
        EXPECT_EQ(std::string(refusal.what()),
                  "long.img: its extended partition holds more than 64 logical drives");
    }
}

} // namespace
} // namespace disk_test

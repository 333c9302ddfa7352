// Writes on FAT volumes, judged by fsck.fat and mtools: content replaced all or nothing, entries'
// attributes, the record of a write in flight, and refusals on file systems that are not sound.
#include <algorithm>
#include <fstream>

#include "base/FileAttributes.h"
#include "platform/disk/FatVolume.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::DosTime;
using platform::disk::FatVolume;
using platform::disk::InFlightRecord;

// Each FatWriteTest case starts from its own image: SetUp formats it, fills it with the sample
// tree and only then opens it as a FatVolume. The tests change files through that volume while the
// command-line tools read the same image file from outside, so a change has to be in the file by
// the time the call returns, not when the volume closes. RecordingJournal stands in for the real
// journal and lets a test check whether a write was announced and ended. UnmirroredFatTest patches
// the boot sector first, so its tests open the volume themselves, in inner scopes that close it
// before the file is examined or reopened.
constexpr uint8_t kArchive = base::faArchive;
constexpr uint8_t kHidden = base::faHidden;
constexpr uint8_t kReadOnly = base::faReadOnly;
constexpr uint8_t kSystem = base::faSysFile;

// Keeps what the volume hands over.
struct RecordingJournal : platform::disk::InFlightJournal {
    // Stores a copy, so the record can still be examined after the write that announced it has
    // returned.
    void Begin(const InFlightRecord& record) override { records.push_back(record); }
    void End() override { ++ends; }
    std::vector<InFlightRecord> records;
    int ends = 0;
};

// The parameter pairs the FAT width in bits (12, 16 or 32) with the layout, so each test body runs
// on all six combinations.
class FatWriteTest : public ScratchTest,
                     public ::testing::WithParamInterface<std::tuple<int, Layout>> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "mdir", "mattrib", "mtype");
        image = MakeFatImage(Scratch("disk.img"), std::get<0>(GetParam()), std::get<1>(GetParam()));
        PopulateSampleTree(image, Scratch(""));
        // Opened last, after mtools has filled the image, so nothing the volume reads on opening
        // can predate the sample tree.
        opened = std::make_unique<OpenVolume>(image);
    }

    FatVolume& volume() { return *opened->volume; }
    std::string Mtype(const std::string& path) { return MustRun(image.Mtools("mtype", path)); }
    std::string Mattrib(const std::string& path) { return MustRun(image.Mtools("mattrib", path)); }
    void ExpectClean() {
        const FsckReport report = image.Check();
        EXPECT_TRUE(report.clean) << report.output;
        // On FAT32 the volume also stores a count of free clusters. fsck.fat prints this phrase
        // when that count is wrong, so the text is searched in addition to the clean flag.
        EXPECT_EQ(report.output.find("Free cluster summary"), std::string::npos) << report.output;
    }

    FatImage image;
    std::unique_ptr<OpenVolume> opened;
    RecordingJournal journal;
};

TEST_P(FatWriteTest, ReplacesContentAndLeavesEverythingElse) {
    const std::string untouched = Mtype("UPPER.TXT");
    const std::string listingBefore = MustRun(image.Mtools("mdir", "Program Files"));
    const std::vector<uint8_t> logo = WriteSample(Scratch("logo"), 129078, 99);
    // A FAT date packs the year since 1980 above bit 9, the month above bit 5 and the day below:
    // 21 << 9 | 9 << 5 | 11 is 0x2B2B. The time has the hour above bit 11, so 0x6000 is 12 << 11,
    // noon.
    const DosTime stamp{static_cast<uint16_t>((2001 - 1980) << 9 | 9 << 5 | 11), 0x6000};
    // The path differs from the stored name in case and uses a backslash. The file must be found
    // all the same and keep its own spelling, which the listing below checks as "Logow.sys".
    volume().ReplaceContent("windows\\LOGOW.SYS", logo, stamp, kArchive | kHidden, journal);

    ExpectClean();
    EXPECT_TRUE(Mtype("WINDOWS/Logow.sys") == Text(logo));
    // The first eight columns of mattrib hold the flags at fixed places: A in the third, then S, H
    // and R in the last three. The path comes after them and is cut off.
    EXPECT_EQ(Mattrib("WINDOWS/Logow.sys").substr(0, 8), "  A   H ");
    // Spelled out instead of going through image.Mtools because mdir leaves out hidden files
    // without -a, and the file has just been made hidden.
    const std::string listing =
        MustRun({"mdir", "-a", "-i", MtoolsImage(image.file, image.offset), "::/WINDOWS"});
    EXPECT_NE(listing.find("2001-09-11  12:00  Logow.sys"), std::string::npos) << listing;
    EXPECT_EQ(Mtype("UPPER.TXT"), untouched);
    EXPECT_EQ(MustRun(image.Mtools("mdir", "Program Files")), listingBefore);
    // One replacement announces exactly one record and ends it once. ASSERT, since records[0] is
    // read below.
    ASSERT_EQ(journal.records.size(), 1u);
    EXPECT_EQ(journal.ends, 1);
    EXPECT_EQ(journal.records[0].volumeSerial, 0x1234ABCDu);
}

TEST_P(FatWriteTest, ReplacesWithEmptyAndLargerContent) {
    const std::vector<uint8_t> larger = WriteSample(Scratch("larger"), 70000, 5);
    // Date 0x21 is month 1, day 1 of year 0, that is 1980-01-01, the earliest date FAT can
    // express.
    volume().ReplaceContent("readme.txt", larger, DosTime{0x21, 0}, kArchive, journal);
    // An empty FAT file owns no clusters, so whatever the file held must be freed; fsck.fat would
    // report clusters that stay allocated without an owner.
    volume().ReplaceContent("WINDOWS/System/a.b.c.d", {}, DosTime{0x21, 0}, kArchive, journal);
    volume().ReplaceContent("WINDOWS/LOGOS.SYS", larger, DosTime{0x21, 0}, kArchive, journal);
    ExpectClean();
    EXPECT_TRUE(Mtype("readme.txt") == Text(larger));
    EXPECT_TRUE(Mtype("WINDOWS/LOGOS.SYS") == Text(larger));
    EXPECT_EQ(Mtype("WINDOWS/System/a.b.c.d"), "");
    // The same volume object reads back what it wrote.
    EXPECT_TRUE(volume().ReadFile("README.TXT", 70000) == larger);
    // Replacing with nothing is journalled like the other two writes.
    EXPECT_EQ(journal.ends, 3);
}

TEST_P(FatWriteTest, RefusesWhatIsNotAFileAndADiskThatIsFull) {
    EXPECT_THROW(volume().ReplaceContent("WINDOWS", {}, {}, 0, journal), platform::PlatformError);
    EXPECT_THROW(volume().ReplaceContent("nothing.txt", {}, {}, 0, journal),
                 platform::PlatformError);
    // One byte over the free space is refused even though the replacement would give back the
    // clusters readme.txt holds: the old content does not count as room for the new.
    const std::vector<uint8_t> huge(volume().FreeBytes() + 1);
    EXPECT_THROW(volume().ReplaceContent("readme.txt", huge, {}, 0, journal),
                 platform::PlatformError);
    // All three refusals come before Begin, so no record of a write that never started is left
    // behind.
    EXPECT_TRUE(journal.records.empty());
    ExpectClean();
}

TEST_P(FatWriteTest, SetsTheChangeableAttributesOnly) {
    // 0x10 is the directory bit. Passing it for a file must not turn the file into a directory,
    // and leaving it out for a directory, as for "Program Files" below, must not take it away.
    volume().SetAttributes("README.TXT", kReadOnly | kHidden | kSystem | 0x10);
    volume().SetAttributes("noarch.txt", kArchive);
    volume().SetAttributes("Program Files", kHidden | kReadOnly);
    ExpectClean();
    EXPECT_EQ(Mattrib("readme.txt").substr(0, 8), "     SHR");
    EXPECT_EQ(Mattrib("noarch.txt").substr(0, 8), "  A     ");
    // The directory bit was not in the request and is still set.
    EXPECT_EQ(volume().Find("Program Files")->attributes, 0x10 | kHidden | kReadOnly);
    EXPECT_FALSE(volume().Find("readme.txt")->isDirectory());
}

// Builds names such as "Fat16Partitioned". GoogleTest accepts only letters, digits and underscores
// here, and each name must be unique.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, Layout>>& info) {
    return "Fat" + std::to_string(std::get<0>(info.param)) +
           (std::get<1>(info.param) == Layout::Bare ? "Bare" : "Partitioned");
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FatWriteTest,
                         ::testing::Combine(::testing::Values(12, 16, 32),
                                            ::testing::Values(Layout::Bare, Layout::Partitioned)),
                         CaseName);

// FAT32 with mirroring off (extended flags 0x80 and the active copy): the volume reads the active
// copy, but fsck.fat, mtools and Linux read the first, so every copy is written.
class UnmirroredFatTest : public ScratchTest, public ::testing::WithParamInterface<uint8_t> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype");
        image = MakeFatImage(Scratch("disk.img"), 32, Layout::Bare);
        PopulateSampleTree(image, Scratch(""));
        // Opened for both reading and writing, since out alone would truncate the image to
        // nothing.
        std::fstream out(image.file, std::ios::in | std::ios::out | std::ios::binary);
        // The low byte of the FAT32 extended flags. The image is bare, so the offset in the boot
        // sector is also the offset in the file.
        out.seekp(0x28);
        out.put(static_cast<char>(GetParam()));
    }
    FatImage image;
};

TEST_P(UnmirroredFatTest, KeepsEveryCopyInStep) {
    const std::vector<uint8_t> logo = WriteSample(Scratch("logo"), 129078, 7);
    RecordingJournal journal;
    {
        OpenVolume opened(image);
        opened.volume->ReplaceContent("WINDOWS/Logow.sys", logo, {}, kArchive, journal);
        // The name is too long for 8.3, so creating it adds long-name entries as well as a chain
        // in the table.
        opened.volume->CreateFile("Many/New picture.bmp", logo, {}, kArchive, journal);
    }
    // With 0x81 the volume works from the second copy while fsck.fat and mtype read the first, so
    // these checks pass only if both were written.
    const FsckReport report = image.Check();
    EXPECT_TRUE(report.clean) << report.output;
    EXPECT_TRUE(MustRun(image.Mtools("mtype", "WINDOWS/Logow.sys")) == Text(logo));
    EXPECT_TRUE(MustRun(image.Mtools("mtype", "Many/New picture.bmp")) == Text(logo));
    OpenVolume reopened(image);
    EXPECT_EQ(reopened.volume->FindFault(), std::nullopt);
}

TEST_P(UnmirroredFatTest, RefusesCopiesThatDifferAlready) {
    {
        OpenVolume opened(image);
        const platform::disk::BootSector& boot = opened.volume->boot();
        std::fstream out(image.file, std::ios::in | std::ios::out | std::ios::binary);
        // With two copies, 1 - activeFat is the one not in use. FAT32 entries take 4 bytes, so
        // this is the entry of cluster 3000, 12000 bytes into that copy.
        out.seekp(static_cast<std::streamoff>(boot.fatOffset(1 - boot.activeFat) + 4 * 3000));
        // 0x0FFFFFFF in little-endian order, an end-of-chain mark. The copies differ only as long
        // as cluster 3000 does not already hold that mark in the active one.
        out.write("\xFF\xFF\xFF\x0F", 4);
    }
    OpenVolume opened(image);
    const std::optional<std::string> fault = opened.volume->FindFault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_NE(fault->find("differs"), std::string::npos) << *fault;
}

INSTANTIATE_TEST_SUITE_P(ActiveCopies, UnmirroredFatTest, ::testing::Values(0x80, 0x81),
                         [](const auto& info) {
                             // 0x80 gives "Copy1" and 0x81 "Copy2", counting the active copy from
                             // one.
                             return "Copy" + std::to_string(info.param - 0x80 + 1);
                         });

} // namespace
} // namespace disk_test

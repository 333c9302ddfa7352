// Several drives on one disk image, primary and logical partitions made by sfdisk and mkfs.fat:
// the letters of dosdevices/ that lead to the image take its FAT drives in the order Windows
// gives them, and every service works on each drive as on C:, leaving the other partitions as
// fsck.fat and mtools expect them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/disk/FatVolume.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/ReplacingWriter.h"
#include "platform/rtl/SmallFile.h"
#include "platform/volume/DriveVolumes.h"
#include "support/DiskTestSupport.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;

using disk_test::FatImage;
using disk_test::FsckReport;
using disk_test::MustRun;
using disk_test::PartitionSpec;
using disk_test::ReadHostFile;
using disk_test::Text;
using disk_test::WriteSample;
using platform::faArchive;
using platform::faHidden;
using platform::faReadOnly;
using platform::IfMissing;

// Not a multiple of a 512-byte sector: 252 sectors make 129024 bytes and 54 are left over, so the
// last cluster of such a file is only partly used.
constexpr std::size_t kLogoBytes = 129078;

// A disk with a primary FAT16 partition and two logical drives (FAT12, FAT32), each holding a
// file of its own, raw or inside a dynamic VHD.
class DrivesOfOneDiskTest : public disk_test::ScratchTest,
                            public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "qemu-img");
        raw_ = Scratch("win98.img");
        // Each entry gives the FAT width, whether the partition is logical, whether it is active,
        // and the label. None is active here, so the drives come in the order of this list.
        partitions_ = disk_test::MakeMultiDriveImage(raw_, {{16, false, false, "SYSTEM"},
                                                            {12, true, false, "PICTURES"},
                                                            {32, true, false, "GAMES"}});
        // Sizes 1000, 1001 and 1002 and seeds 5, 6 and 7 make the three files differ, so a service
        // that reaches the wrong partition is noticed although the path is the same on each.
        for (std::size_t drive = 0; drive < partitions_.size(); ++drive) {
            contents_.push_back(Text(WriteSample(Scratch("sample"), 1000 + drive, 5 + drive)));
            MustRun(partitions_[drive].Mtools("mmd", "WINDOWS"));
            MustRun({"mcopy", "-i", disk_test::MtoolsImage(raw_, partitions_[drive].offset),
                     Scratch("sample").string(), "::/WINDOWS/Own file.txt"});
        }
        image_ = raw_;
        // From here on a VHD is what the drives use; raw_ keeps the state before the conversion
        // and no longer follows writes. Read results through Current, not through partitions_.
        if (vhd()) {
            image_ = Scratch("win98.vhd");
            MustRun({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic",
                     raw_.string(), image_.string()});
        }
    }

    bool vhd() const { return GetParam(); }

    // Creating a symlink fails when the name exists, so an old link is removed first; removing one
    // that is not there is no error. The reset comes last so that later calls start from the new
    // links. Letters are given in lower case, as the links are named.
    void LinkDrive(char letter, const fs::path& target) {
        const fs::path link = machine_.prefix() / "dosdevices" / (std::string(1, letter) + ":");
        fs::remove(link);
        fs::create_symlink(target, link);
        platform::ResetMachine();
    }

    // Partition `drive` as the image now holds it, for mtools and fsck.fat.
    FatImage Current(std::size_t drive) const {
        // A copy, so that partitions_ keeps pointing at raw_. The offset stays right after the
        // conversion, because the disk inside the VHD has the same layout.
        FatImage partition = partitions_[drive];
        if (vhd()) {
            // All partitions share this one file, and each call replaces it: a FatImage kept from
            // an earlier call then reads the newer state.
            partition.file = Scratch("current.img");
            fs::remove(partition.file);
            MustRun({"qemu-img", "convert", "-f", "vpc", "-O", "raw", image_.string(),
                     partition.file.string()});
        }
        return partition;
    }

    std::string Content(std::size_t drive, const std::string& path) const {
        return MustRun(Current(drive).Mtools("mtype", path));
    }

    // Checks all partitions, including those a test did not write, since a stray write would
    // damage a neighbour.
    void ExpectEveryDriveSound() const {
        for (std::size_t drive = 0; drive < partitions_.size(); ++drive) {
            const FsckReport report = Current(drive).Check();
            EXPECT_TRUE(report.clean) << "partition " << drive << ": " << report.output;
        }
    }

    testing_support::TempMachine machine_;
    fs::path raw_;
    // What the drive letters link to: raw_ itself, or the VHD made from it.
    fs::path image_;
    // Indexed 0 to 2 in the order of creation, which is also the order of C:, D: and E: when those
    // letters are linked.
    std::vector<FatImage> partitions_;
    // The first text of "Own file.txt" on each drive, with the same index as partitions_; tests do
    // not update it after a write.
    std::vector<std::string> contents_;
};

TEST_P(DrivesOfOneDiskTest, EachLetterIsItsDriveWithItsLabel) {
    for (const char letter : {'c', 'd', 'e'})
        LinkDrive(letter, image_);
    const char* const labels[] = {"SYSTEM", "PICTURES", "GAMES"};
    for (std::size_t drive = 0; drive < 3; ++drive) {
        // Asked for in upper case although the links are in lower case.
        const char letter = static_cast<char>('C' + drive);
        SCOPED_TRACE(std::string(1, letter) + ":");
        platform::Volume* volume = platform::VolumeOf(letter);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->Label(), labels[drive]);
        platform::FileSearch search;
        // Fatal on failure, since Current has an entry to give only after a successful find.
        ASSERT_TRUE(search.FindFirst(std::string(1, letter) + ":\\windows\\*.txt", 0));
        EXPECT_EQ(search.Current().Name, "Own file.txt");
        EXPECT_EQ(search.Current().Size, contents_[drive].size());
        EXPECT_FALSE(search.FindNext());
        EXPECT_EQ(Text(platform::ReadSmallFile(std::string(1, letter) + ":\\WINDOWS\\OWN FILE.TXT",
                                               1 << 20)),
                  contents_[drive]);
    }
    // Kept originals and in-flight records tell the drives of one image apart.
    const auto first = platform::VolumeOf('C')->Identity();
    // The two descriptions share the image's path and differ in the drive's rank and the volume's
    // serial; the first drive carries no rank.
    const auto second = platform::VolumeOf('D')->Identity();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->description, image_.string() + ", FAT volume 1234-ABC0");
    EXPECT_EQ(second->description, image_.string() + ", second FAT drive, FAT volume 1234-ABC1");
}

TEST_P(DrivesOfOneDiskTest, ALetterBeyondTheDisksDrivesIsRefusedByName) {
    for (const char letter : {'c', 'd', 'e', 'f'})
        LinkDrive(letter, image_);
    // The message names the letter in lower case, whether the caller came with "F:" in a path or
    // with 'f'.
    const std::string refusal = image_.string() + " holds 3 FAT drives; f: would be the fourth";
    EXPECT_EQ(disk_test::RefusalOf([] { platform::FileExists("F:\\WINDOWS\\Own file.txt"); }),
              refusal);
    EXPECT_EQ(disk_test::RefusalOf([] { platform::VolumeOf('f'); }), refusal);
    // One letter too many must not spoil the others: the third drive still answers after the
    // refusals.
    EXPECT_TRUE(platform::FileExists("E:\\WINDOWS\\Own file.txt"));
}

// The lowest of the letters that lead to the image takes its first drive, whatever the letter.
TEST_P(DrivesOfOneDiskTest, TheLowestLetterOfTheImageTakesItsFirstDrive) {
    LinkDrive('e', image_);
    LinkDrive('h', image_);
    // No link to the image was made for C:, so it remains the machine's own directory and is
    // labelled after it. Counting starts at E:, the gap up to H: takes no drive, and the third
    // partition gets no letter.
    EXPECT_EQ(platform::VolumeOf('C')->Label(), "drive_c");
    EXPECT_EQ(platform::VolumeOf('E')->Label(), "SYSTEM");
    EXPECT_EQ(platform::VolumeOf('H')->Label(), "PICTURES");
    EXPECT_EQ(platform::VolumeOf('D'), nullptr);
}

// Replacements, new files, copies between the drives of the image and attribute changes each
// land on their own partition.
TEST_P(DrivesOfOneDiskTest, WritesOnEachDriveStayOnIt) {
    for (const char letter : {'c', 'd', 'e'})
        LinkDrive(letter, image_);
    const std::vector<std::uint8_t> logo = WriteSample(Scratch("logo"), kLogoBytes, 41);
    // 387234 bytes replace a file of 1001, so the replacement has to take many more clusters on
    // the FAT12 drive.
    const std::vector<std::uint8_t> picture = WriteSample(Scratch("picture"), 3 * kLogoBytes, 42);

    platform::ReplaceFile("D:\\WINDOWS\\Own file.txt", picture);
    platform::ReplaceFile("E:\\A new file on E.bmp", logo, {IfMissing::Create});
    // Reads what the replacement above has just written to D:, so this step has to follow it.
    ASSERT_TRUE(platform::CopyFile("D:\\WINDOWS\\Own file.txt", "C:\\WINDOWS\\Logow.sys", false));
    ASSERT_TRUE(platform::CopyFile("E:\\A new file on E.bmp", "D:\\Copied from E.bmp", false));
    // Must come before the next copy, which is refused because its target is now hidden and
    // read-only. That refusal is why the file on E: still has its first content below.
    ASSERT_TRUE(platform::FileSetAttr("E:\\WINDOWS\\Own file.txt", faHidden | faReadOnly));
    EXPECT_FALSE(platform::CopyFile("C:\\WINDOWS\\Logow.sys", "E:\\WINDOWS\\Own file.txt", false));

    ExpectEveryDriveSound();
    EXPECT_EQ(Content(0, "WINDOWS/Own file.txt"), contents_[0]);
    EXPECT_EQ(Content(0, "WINDOWS/Logow.sys"), Text(picture));
    EXPECT_EQ(Content(1, "WINDOWS/Own file.txt"), Text(picture));
    EXPECT_EQ(Content(1, "Copied from E.bmp"), Text(logo));
    EXPECT_EQ(Content(2, "A new file on E.bmp"), Text(logo));
    EXPECT_EQ(Content(2, "WINDOWS/Own file.txt"), contents_[2]);
    // Yields nothing when the directory lacks the name, which lets the same helper prove that a
    // file did not land on a neighbouring drive.
    const auto shown = [&](std::size_t drive, const std::string& directory,
                           const std::string& name) -> std::optional<disk_test::MtoolsEntry> {
        for (const disk_test::MtoolsEntry& entry :
             disk_test::MtoolsListing(Current(drive), directory))
            if (entry.name == name)
                return entry;
        return std::nullopt;
    };
    // The archive bit was not in the set given to FileSetAttr, yet it stays.
    EXPECT_EQ(shown(2, "WINDOWS", "Own file.txt"),
              (disk_test::MtoolsEntry{"Own file.txt", contents_[2].size(),
                                      faArchive | faHidden | faReadOnly}));
    EXPECT_EQ(shown(0, "", "Copied from E.bmp"), std::nullopt);
    EXPECT_EQ(shown(2, "", "Copied from E.bmp"), std::nullopt);
    EXPECT_EQ(shown(1, "", "A new file on E.bmp"), std::nullopt);
}

// A write killed on each of two drives leaves a record for each; the next open of each drive
// finishes its own.
TEST_P(DrivesOfOneDiskTest, EachDriveKeepsItsOwnRecordOfAWriteInFlight) {
    for (const char letter : {'c', 'd', 'e'})
        LinkDrive(letter, image_);
    const std::vector<std::uint8_t> fresh = WriteSample(Scratch("fresh"), kLogoBytes, 43);
    for (const char* path : {"D:\\WINDOWS\\Own file.txt", "E:\\WINDOWS\\Own file.txt"}) {
        // The write runs in a child process, so its hook and its death leave the memory of the
        // test itself untouched.
        const pid_t child = fork();
        if (child == 0) {
            // Ends the process in the middle of the write. _exit runs no destructors or exit
            // handlers, so nothing gets a chance to tidy up, much as in a kill. Status 0 means
            // that the step was reached.
            platform::disk::FatVolume::SetStepHook([](platform::disk::FatVolume::Step step) {
                if (step == platform::disk::FatVolume::Step::EntrySwitched)
                    _exit(0);
            });
            // An exception must not carry the child back into the test runner, where it would go
            // on as a second copy of the tests.
            try {
                platform::ReplaceFile(path, fresh);
            } catch (...) {
            }
            // Reached only if the write ended or failed without passing the step; the parent then
            // sees status 1 and stops.
            _exit(1);
        }
        int status = 0;
        // Waiting here keeps the two writes apart, so that the second child starts after the first
        // is gone.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
    }
    const fs::path records = machine_.prefix() / "disk-writes";
    // The iterator throws if the directory is missing, so it has to remain even when the last
    // record is gone.
    const auto recordCount = [&] {
        return std::distance(fs::directory_iterator(records), fs::directory_iterator{});
    };
    EXPECT_EQ(recordCount(), 2);
    // Shows that the writes were really cut short; otherwise the recovery below would have nothing
    // to prove.
    EXPECT_FALSE(Current(1).Check().clean);
    EXPECT_FALSE(Current(2).Check().clean);

    // Makes the calls below open the drives afresh, which is when a record is acted on.
    platform::ResetMachine();
    // A mere look at D: finishes its write and takes the count from 2 to 1. The record of E: must
    // wait until E: itself is used, and then the count is 0.
    EXPECT_TRUE(platform::DirectoryExists("D:\\WINDOWS"));
    EXPECT_EQ(recordCount(), 1);
    EXPECT_TRUE(platform::DirectoryExists("E:\\WINDOWS"));
    EXPECT_EQ(recordCount(), 0);
    ExpectEveryDriveSound();
    // The interrupted write is completed, not undone: both drives hold the new bytes, not those in
    // contents_.
    EXPECT_EQ(Content(1, "WINDOWS/Own file.txt"), Text(fresh));
    EXPECT_EQ(Content(2, "WINDOWS/Own file.txt"), Text(fresh));
}

// Runs each test twice, with false for the raw image and true for the VHD.
INSTANTIATE_TEST_SUITE_P(Containers, DrivesOfOneDiskTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vhd" : "Raw"; });

// With two primary partitions and the second marked active, the active one is C:.
using TwoPrimariesTest = disk_test::ScratchTest;

TEST_F(TwoPrimariesTest, TheActivePartitionIsTheFirstDrive) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy");
    testing_support::TempMachine machine;
    const fs::path image = Scratch("two.img");
    // The active partition is deliberately second in the list, so taking the partitions in plain
    // order would give C: the label INACTIVE.
    const std::vector<FatImage> partitions = disk_test::MakeMultiDriveImage(
        image, {{12, false, false, "INACTIVE"}, {16, false, true, "ACTIVE"}});
    for (const char letter : {'c', 'd'}) {
        const fs::path link = machine.prefix() / "dosdevices" / (std::string(1, letter) + ":");
        fs::remove(link);
        fs::create_symlink(image, link);
    }
    // One reset after both links is enough, as no drive is used in between.
    platform::ResetMachine();
    EXPECT_EQ(platform::VolumeOf('C')->Label(), "ACTIVE");
    EXPECT_EQ(platform::VolumeOf('D')->Label(), "INACTIVE");
    const std::vector<std::uint8_t> logo = WriteSample(Scratch("logo"), kLogoBytes, 44);
    // The file exists on neither drive, so creation has to be allowed.
    platform::ReplaceFile("C:\\Logo.sys", logo, {IfMissing::Create});
    platform::ReplaceFile("D:\\Logo.sys", logo, {IfMissing::Create});
    // The image is raw, so the partitions from its creation show the writes directly and need no
    // conversion.
    for (const FatImage& partition : partitions) {
        EXPECT_EQ(MustRun(partition.Mtools("mtype", "Logo.sys")), Text(logo));
        const FsckReport report = partition.Check();
        EXPECT_TRUE(report.clean) << report.output;
    }
}

} // namespace

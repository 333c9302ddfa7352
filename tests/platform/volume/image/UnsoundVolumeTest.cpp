#include "DiskDriveFixture.h"

namespace {

using namespace disk_drive_test;

// --- File systems that are not sound ----------------------------------------------------------

// Bytes of the boot sector of a FAT file system inside an image.
std::uint32_t BootField(const FatImage& image, std::uint64_t at, int bytes) {
    std::ifstream in(image.file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(image.offset + at));
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>(in.get()) << (8 * i);
    return value;
}

void XorByte(const FatImage& image, std::uint64_t at, char mask) {
    std::fstream file(image.file, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(image.offset + at));
    const char old = static_cast<char>(file.get());
    file.seekp(static_cast<std::streamoff>(image.offset + at));
    file.put(static_cast<char>(old ^ mask));
}

struct Damage {
    const char* name;
    std::function<void(const FatImage&, int fatBits)> apply;
};

const Damage kDamages[] = {
    // The flag Windows sets while a volume is in use, left by a crash.
    {"DirtyFlag",
     [](const FatImage& image, int fatBits) { XorByte(image, fatBits == 32 ? 0x41 : 0x25, 1); }},
    // A byte of the second FAT copy, among the entries of the clusters, no longer that of the
    // first.
    {"FatCopiesDisagree",
     [](const FatImage& image, int fatBits) {
         const std::uint32_t bytesPerSector = BootField(image, 11, 2);
         const std::uint32_t reserved = BootField(image, 14, 2);
         const std::uint32_t sectorsPerFat =
             fatBits == 32 ? BootField(image, 36, 4) : BootField(image, 22, 2);
         XorByte(image, std::uint64_t{reserved + sectorsPerFat} * bytesPerSector + 300, 0x5A);
     }},
};

class UnsoundVolumeTest : public DiskDriveTest,
                          public ::testing::WithParamInterface<std::tuple<Damage, DriveKind>> {};

TEST_P(UnsoundVolumeTest, IsReadButEveryWriteSaysToCheckTheDisk) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy", "qemu-img");
    const auto& [damage, kind] = GetParam();
    MakeDrive(kind, [&](const FatImage& image) { damage.apply(image, kind.fatBits); });
    const fs::path hostD = MakeHostDriveD();
    WriteSample(hostD / "logo.sys", kLogoBytes, 1);
    const std::vector<std::uint8_t> before = DriveBytes();

    EXPECT_EQ(Text(platform::ReadSmallFile("C:\\upper.txt", 1 << 20)),
              MustRun(raw_.Mtools("mtype", "UPPER.TXT")));
    EXPECT_EQ(Search("C:\\WINDOWS\\*.SYS", 0).size(), 2u);
    EXPECT_EQ(platform::FileGetAttr("C:\\system.dat"), faArchive | faHidden | faSysFile);

    const std::vector<std::uint8_t> data(kLogoBytes, 'n');
    const std::function<void()> writes[] = {
        [&] { platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", data); },
        [&] { platform::ReplaceFile("C:\\WINDOWS\\New.sys", data, {IfMissing::Create}); },
        [] { platform::FileSetAttr("C:\\readme.txt", faHidden); },
        [] { platform::CopyFile("D:\\logo.sys", "C:\\WINDOWS\\Logow.sys", false); },
        [] { platform::CopyFile("D:\\logo.sys", "C:\\WINDOWS\\Copied.sys", false); },
    };
    for (const std::function<void()>& write : writes) {
        const std::string refusal = disk_test::RefusalOf(write);
        EXPECT_NE(refusal.find(kCheckTheDisk), std::string::npos) << refusal;
    }
    EXPECT_TRUE(DriveBytes() == before);
}

INSTANTIATE_TEST_SUITE_P(Damages, UnsoundVolumeTest,
                         ::testing::Combine(::testing::ValuesIn(kDamages),
                                            ::testing::Values(kFat12Mbr, kFat16Bare, kFat32Mbr,
                                                              kFat16MbrVhdFixed)),
                         CaseAndDriveName);

// --- A judgment that a later run reuses --------------------------------------------------------

// Faults that another program makes after a run of ours has judged the volume sound, in parts of
// it that the next write does not touch.
const Damage kLaterDamages[] = {
    kDamages[0],
    kDamages[1],
    // A directory beside the one written runs on into the clusters of a file of the root.
    {"DirectoryRunsIntoAFile",
     [](const FatImage& image, int) {
         disk_test::RawFat16 fat(image.file);
         const std::uint32_t end = disk_test::ClustersOf(image, "Program Files").back();
         fat.SetBoth(
             end, static_cast<std::uint16_t>(disk_test::ClustersOf(image, "hidden.sys").front()));
     }},
    // The chain of a file in another directory closes on itself.
    {"ChainLoops",
     [](const FatImage& image, int) {
         disk_test::RawFat16 fat(image.file);
         const std::vector<std::uint32_t> chain =
             disk_test::ClustersOf(image, "Mixed Case File.bmp");
         fat.SetBoth(chain.back(), static_cast<std::uint16_t>(chain.front()));
     }},
};

class LaterDamageTest : public DiskDriveTest,
                        public ::testing::WithParamInterface<std::tuple<Damage, bool>> {};

// A run of ours that finds the image as a run of ours left it need not judge it again; once
// another program has written it, also one that puts the file's modification time back, the
// next run judges the whole volume, finds the fault and writes nothing.
TEST_P(LaterDamageTest, IsFoundByTheNextRunWhateverTheModificationTimeSays) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mshowfat", "fsck.fat");
    const auto& [damage, timeSetBack] = GetParam();
    MakeDrive(kFat16Bare);
    platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", std::vector<std::uint8_t>(kLogoBytes, 'o'));
    ExpectSound();
    ASSERT_FALSE(fs::is_empty(machine_.prefix() / "disk-judgments"));
    platform::ResetMachine();

    const fs::file_time_type written = fs::last_write_time(drive_);
    damage.apply(raw_, 16);
    if (timeSetBack)
        fs::last_write_time(drive_, written);
    const std::vector<std::uint8_t> before = DriveBytes();
    const std::string refusal = disk_test::RefusalOf([] {
        platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", std::vector<std::uint8_t>(kLogoBytes, 'p'));
    });
    EXPECT_NE(refusal.find(kCheckTheDisk), std::string::npos) << refusal;
    EXPECT_TRUE(DriveBytes() == before);
}

// A machine may write one of a VMDK's extents and leave the descriptor, whose state alone the
// record could name, as it was: a judgment of such a disk is never kept for the next run.
TEST_F(DiskDriveTest, AJudgmentOfADiskInSeveralFilesIsNotKept) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "qemu-img", "qemu-nbd");
    MakeDrive(kFat16MbrVmdkExtents);
    platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", std::vector<std::uint8_t>(kLogoBytes, 'o'));
    ExpectSound();
    const fs::path judgments = machine_.prefix() / "disk-judgments";
    EXPECT_TRUE(!fs::exists(judgments) || fs::is_empty(judgments));
}

INSTANTIATE_TEST_SUITE_P(Damages, LaterDamageTest,
                         ::testing::Combine(::testing::ValuesIn(kLaterDamages), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "TimeSetBack" : "");
                         });

} // namespace

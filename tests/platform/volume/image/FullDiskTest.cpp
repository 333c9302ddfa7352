#include "DiskDriveFixture.h"

namespace {

using namespace disk_drive_test;

// --- A full disk ------------------------------------------------------------------------------

using FullDiskTest = DiskDriveKindTest;

// The new content goes into free clusters before the old are freed: with 64 KiB left, a logo
// does not fit, even over one of its own size, and nothing is written; a small file still is.
TEST_P(FullDiskTest, AReplacementThatDoesNotFitIsRefusedAndWritesNothing) {
    MakeDrive(GetParam(), [this](const FatImage& image) {
        const std::uint64_t free = disk_test::MtoolsFreeBytes(image);
        WriteSample(Scratch("filler"), free - 64 * 1024, 3);
        MustRun({"mcopy", "-i", disk_test::MtoolsImage(image.file, image.offset),
                 Scratch("filler").string(), "::/FILLER.BIN"});
    });
    WriteSample(MakeHostDriveD() / "logo.sys", kLogoBytes, 9);
    const std::vector<std::uint8_t> logo(kLogoBytes, 'L');
    const std::vector<std::uint8_t> before = DriveBytes();

    try {
        platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", logo);
        ADD_FAILURE() << "a logo was written onto a full disk";
    } catch (const platform::FileWriteError& error) {
        EXPECT_NE(error.reason().find("the disk is full"), std::string::npos) << error.what();
    }
    EXPECT_THROW(platform::ReplaceFile("C:\\WINDOWS\\new.sys", logo, {IfMissing::Create}),
                 platform::FileWriteError);
    bool copied = true;
    EXPECT_EQ(disk_test::RefusalOf([&] {
                  copied = platform::CopyFile("D:\\logo.sys", "C:\\WINDOWS\\Logow.sys", false);
              }),
              "")
        << "a full disk fails a copy as on a host drive";
    EXPECT_FALSE(copied);
    EXPECT_TRUE(DriveBytes() == before);
    ExpectSound();

    const std::vector<std::uint8_t> small(20 * 1024, 's');
    platform::ReplaceFile("C:\\UPPER.TXT", small);
    EXPECT_TRUE(Content("UPPER.TXT") == Text(small));
    ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(Drives, FullDiskTest,
                         ::testing::Values(kFat12Bare, kFat16Mbr, kFat32Bare, kFat32MbrVhdDynamic),
                         KindName);

} // namespace

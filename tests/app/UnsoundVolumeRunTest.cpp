// The silent run on a file system that is not sound ends with status 1 and the volume's message,
// whichever file its random choice would take, and writes nothing, as it does when a logo file's
// drive refuses the write; a drive that is sound serves its candidates even while it may not be
// written. The damage is done by hand to images that mkfs.fat and mtools made.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Zorvelin_Main.h"
#include "engine/Zorvelin_Shared.h"
#include "platform/rtl/Runtime.h"
#include "support/ChildProcess.h"
#include "support/DiskTestSupport.h"
#include "support/LogoFixtures.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using disk_test::FatImage;
using disk_test::ReadLe;
using disk_test::WriteLe;
using testing_support::RunProgram;
using testing_support::RunResult;

constexpr const char* NotSound = "the file system is not sound: check the disk";

// Sets a FAT16 entry in both copies of the FAT.
void SetFat16Entry(const FatImage& image, std::uint32_t cluster, std::uint16_t value) {
    const std::uint32_t bytesPerSector = ReadLe(image.file, 0x0B, 2);
    const std::uint32_t reserved = ReadLe(image.file, 0x0E, 2);
    const std::uint32_t sectorsPerFat = ReadLe(image.file, 0x16, 2);
    for (std::uint32_t copy = 0; copy < 2; ++copy)
        WriteLe(image.file, (reserved + copy * sectorsPerFat) * bytesPerSector + cluster * 2, value,
                2);
}

// The chain of a file runs back into its own first cluster.
void Loop(const FatImage& image, const std::string& path) {
    const std::uint32_t first = disk_test::FirstClusterOf(image, path);
    SetFat16Entry(image, first, static_cast<std::uint16_t>(first));
}

void SetDirtyFlag(const FatImage& image, int fatBits) {
    const std::uint64_t state = fatBits == 32 ? 0x41 : 0x25;
    WriteLe(image.file, state, ReadLe(image.file, state, 1) | 1, 1);
}

class VolumeRunTest : public ::testing::Test {
  protected:
    void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mshowfat"); }

    // Links a drive to a FAT image in the prefix that holds LOGO.SYS, OTHER.TXT over several
    // clusters and the one candidate LOGOS\PIC.BMP.
    FatImage MakeImageDrive(char letter, int fatBits) {
        const FatImage image = disk_test::MakeFatImage(
            machine.prefix() / (std::string(1, letter) + ".img"), fatBits, disk_test::Layout::Bare);
        disk_test::MustRun(image.Mtools("mmd", "LOGOS"));
        Put(image, oldLogo, "LOGO.SYS");
        Put(image, std::vector<std::uint8_t>(20000, 't'), "OTHER.TXT");
        Put(image, candidate, "LOGOS/PIC.BMP");
        const fs::path link = machine.prefix() / "dosdevices" / (std::string(1, letter) + ":");
        fs::remove(link);
        fs::create_symlink(image.file, link);
        return image;
    }

    void Put(const FatImage& image, const std::vector<std::uint8_t>& content,
             const std::string& onImage) const {
        const fs::path host = machine.prefix() / "put.tmp";
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        disk_test::MustRun(
            {"mcopy", "-o", "-i", image.file.string(), host.string(), "::/" + onImage});
    }

    testing_support::TempMachine machine;
    const std::vector<std::uint8_t> oldLogo = testing_support::TestLogoFile();
    const std::vector<std::uint8_t> candidate = testing_support::TestLogoFile(236);
};

struct Damage {
    const char* name;
    int fatBits;
    std::function<void(const FatImage&)> apply;
};

const Damage Damages[] = {
    // The choice cannot but take the file that cannot be read: the run used to end 0 with
    // nothing installed and nothing said.
    {"TheOnlyCandidateLoops", 16, [](const FatImage& image) { Loop(image, "LOGOS/PIC.BMP"); }},
    {"AnotherFileLoops", 16, [](const FatImage& image) { Loop(image, "OTHER.TXT"); }},
    {"DirtyFlag", 32, [](const FatImage& image) { SetDirtyFlag(image, 32); }},
    // Boot sectors whose fields put the directories elsewhere than they are.
    {"OneFatCounted", 16, [](const FatImage& image) { WriteLe(image.file, 0x10, 1, 1); }},
    {"ThreeFatsCounted", 16, [](const FatImage& image) { WriteLe(image.file, 0x10, 3, 1); }},
    {"OneReservedSector", 16, [](const FatImage& image) { WriteLe(image.file, 0x0E, 1, 2); }},
    {"FatOneSectorLonger", 16,
     [](const FatImage& image) { WriteLe(image.file, 0x16, ReadLe(image.file, 0x16, 2) + 1, 2); }},
    {"ClustersOf128Sectors", 16, [](const FatImage& image) { WriteLe(image.file, 0x0D, 128, 1); }},
    {"Fat32RootClusterIsAFile", 32,
     [](const FatImage& image) {
         WriteLe(image.file, 0x2C, disk_test::FirstClusterOf(image, "LOGO.SYS"), 4);
     }},
    {"Fat32RootClusterIsADirectory", 32,
     [](const FatImage& image) {
         WriteLe(image.file, 0x2C, disk_test::FirstClusterOf(image, "LOGOS"), 4);
     }},
    // Root entry counts that move the data area by part of a cluster or more.
    {"RootEntries496", 16, [](const FatImage& image) { WriteLe(image.file, 0x11, 496, 2); }},
    {"RootEntries528", 16, [](const FatImage& image) { WriteLe(image.file, 0x11, 528, 2); }},
    {"RootEntries513", 16, [](const FatImage& image) { WriteLe(image.file, 0x11, 513, 2); }},
};

class UnsoundImageRunTest : public VolumeRunTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(UnsoundImageRunTest, FailsTheSilentRunWithItsMessageAndWritesNothing) {
    const FatImage image = MakeImageDrive('c', GetParam().fatBits);
    GetParam().apply(image);
    const std::vector<std::uint8_t> before = disk_test::ReadHostFile(image.file);

    const RunResult run = RunProgram(ZORVELIN_PROGRAM, {"-n", "-l", "C:\\LOGOS"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors.rfind("zorvelin: " + image.file.string() + ": ", 0), 0u) << run.errors;
    EXPECT_NE(run.errors.find(NotSound), std::string::npos) << run.errors;
    EXPECT_TRUE(disk_test::ReadHostFile(image.file) == before) << "the image was written";
}

INSTANTIATE_TEST_SUITE_P(Damages, UnsoundImageRunTest, ::testing::ValuesIn(Damages),
                         [](const auto& info) { return std::string(info.param.name); });

// A candidate's drive is judged too: on a file system that is not sound the pick might take a
// file that does not read back whole.
TEST_F(VolumeRunTest, CandidatesOnADriveThatIsNotSoundFailTheRun) {
    machine.makeFile("Logo.sys", LogoMinSize, 'o');
    const FatImage image = MakeImageDrive('d', 16);
    SetDirtyFlag(image, 16);

    const RunResult run = RunProgram(ZORVELIN_PROGRAM, {"-n", "-l", "D:\\LOGOS"});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "zorvelin: " + image.file.string() + ": the volume is marked dirty; " +
                              NotSound + " (ScanDisk in the machine, or fsck.fat)\n");
    EXPECT_EQ(testing_support::ReadHostFile(machine.onC("Logo.sys")),
              std::string(LogoMinSize, 'o'));
}

// A drive that may not be written, here one that a virtual machine holds, is read from as any
// other: only its soundness counts for its candidates.
TEST_F(VolumeRunTest, CandidatesOnASoundDriveThatRefusesWritesAreInstalled) {
    if (!disk_test::HaveTool("qemu-nbd"))
        GTEST_SKIP() << "needs qemu-nbd (qemu-utils) to hold the image as a virtual machine does";
    machine.makeFile("Logo.sys", LogoMinSize, 'o');
    const FatImage image = MakeImageDrive('d', 16);
    const disk_test::QemuServing server(image.file, "raw", machine.prefix() / "nbd.sock");
    ASSERT_TRUE(server.holds()) << server.Output();

    const RunResult run = RunProgram(ZORVELIN_PROGRAM, {"-n", "-l", "D:\\LOGOS"});

    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(testing_support::ReadHostFile(machine.onC("Logo.sys")),
              std::string(candidate.begin(), candidate.end()));
}

// A logo file's drive that refuses the write fails the run before its scan, be it a host
// directory mounted read-only (here by a mount namespace of the run's own).
TEST_F(VolumeRunTest, ALogoOnAHostDriveMountedReadOnlyFailsTheRun) {
    if (RunProgram("/usr/bin/unshare", {"-r", "-m", "true"}).exitStatus != 0)
        GTEST_SKIP() << "this machine gives no mount namespace to an unprivileged process";
    machine.makeFile("Logo.sys", LogoMinSize, 'o');
    machine.makeFile("LOGOS/a.bmp", LogoMinSize, 'a');
    const std::string drive = machine.driveC().string();
    const std::string script = "mount --bind '" + drive + "' '" + drive +
                               "' && mount -o remount,ro,bind '" + drive + "' && exec '" +
                               ZORVELIN_PROGRAM + "' -n -l 'C:\\LOGOS'";

    const RunResult run = RunProgram("/usr/bin/unshare", {"-r", "-m", "sh", "-c", script});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "zorvelin: " + drive + ": Read-only file system\n");
    EXPECT_EQ(testing_support::ReadHostFile(machine.onC("Logo.sys")),
              std::string(LogoMinSize, 'o'));
}

// The window opens on such a drive as before, with the marked slot chosen: what it then says of
// drives that refuse writes is the window's own affair.
TEST_F(VolumeRunTest, AWindowedStartOnAFileSystemThatIsNotSoundStillChooses) {
    const FatImage image = MakeImageDrive('c', 16);
    SetDirtyFlag(image, 16);
    const char* arguments[] = {"zorvelin", "-l", "C:\\LOGOS"};
    platform::SetCommandLine(3, arguments);

    EXPECT_TRUE(StartUp());

    ASSERT_TRUE(SharedLogoSet);
    EXPECT_TRUE(SharedLogoSet->Logos[0].Chosen);
    EXPECT_EQ(SharedLogoSet->Logos[0].CurrentFile, "C:\\LOGOS\\PIC.BMP");
    SharedLogoSet.reset();
}

} // namespace

// zorvelin-logo on a machine whose drive C: is a disk image: the real program makes, checks,
// shows and restores logo files inside the image, and mtools and fsck.fat judge what it left.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LogoProgramRun.h"
#include "engine/Originals.h"
#include "platform/machine/Prefix.h"
#include "support/DiskTestSupport.h"
#include "support/LogoFixtures.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::LogoProgramResult;
using testing_support::RunLogoProgram;

// The slots' logo files where the default settings look for them: their paths for mtools and as
// the program is given them.
const std::vector<std::string> SlotFiles = {"LOGO.SYS", "WINDOWS/LOGOW.SYS", "WINDOWS/LOGOS.SYS"};
// Both lists and OriginalOf use the same index for a slot, so an entry moved in one must move in
// the other.
const std::vector<std::string> SlotPaths = {"C:\\LOGO.SYS", "C:\\WINDOWS\\LOGOW.SYS",
                                            "C:\\WINDOWS\\LOGOS.SYS"};

// This is the middle of a line of check: the path goes before it, and "still" or "animated from
// entry 236" after it.
const std::string Good = ": chosen, a good logo, ";

// A Windows 98 disk in one FAT32 partition of an MBR image, which drive C: leads to: the three
// logo files, each its own, and candidates with long names in C:\LOGOS.
class WorkshopOnImageTest : public disk_test::ScratchTest {
  protected:
    void SetUp() override {
        // The check comes first because the lines after it already run these programs.
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "mmd");
        image_ = disk_test::MakeFatImage(Scratch("win98.img"), 32, disk_test::Layout::Partitioned);
        // The directories are made before any file is put into them, since mcopy does not create
        // the directories of its target.
        disk_test::MustRun(image_.Mtools("mmd", "WINDOWS"));
        disk_test::MustRun(image_.Mtools("mmd", "LOGOS"));
        for (std::size_t slot = 0; slot < SlotFiles.size(); ++slot)
            Put(SlotFiles[slot], OriginalOf(slot));
        // The argument of TestLogoFile decides what check reports: 0 gives a still logo and 236
        // one animated from entry 236. The text file and tiny.bmp are there to be turned down, the
        // first for its name and the second for its size.
        Put("LOGOS/Sunset over the hills.bmp", testing_support::TestLogoFile(0));
        Put("LOGOS/Boot screen with a bar.sys", testing_support::TestLogoFile(236));
        Put("LOGOS/Notes on the pictures.txt", Bytes(10, 'x'));
        Put("LOGOS/tiny.bmp", Bytes(100, 'x'));
        LinkDriveC(image_.file);
    }

    // The machine's own logo of a slot: a good logo that differs from every other slot's.
    static Bytes OriginalOf(std::size_t slot) {
        // The slots get the last bytes 1, 2 and 3 and are otherwise alike, so a file written to
        // the wrong slot, or an original restored to the wrong place, shows up in a comparison.
        Bytes bytes = testing_support::TestLogoFile(236);
        bytes.back() = static_cast<std::uint8_t>(slot + 1);
        return bytes;
    }

    void LinkDriveC(const fs::path& medium) const {
        const fs::path link = machine_.prefix() / "dosdevices" / "c:";
        // Creating a link fails when the name exists, so the old one goes first. Removing a link
        // leaves its target alone, so the medium it led to is kept.
        fs::remove(link);
        fs::create_symlink(medium, link);
        platform::ResetMachine();
    }

    fs::path HostFile(const std::string& name, const Bytes& bytes) const {
        const fs::path file = Scratch(name);
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before its path is returned. An existing file of that name is
        // overwritten.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }

    void Put(const std::string& path, const Bytes& bytes) const {
        // One scratch file serves each call, since mcopy has finished with it when MustRun
        // returns.
        const fs::path file = HostFile("put", bytes);
        // The image is given together with the offset of its partition, where the FAT file system
        // starts. "::/" stands for the root of that image, and -o overwrites an existing file
        // without a question.
        disk_test::MustRun({"mcopy", "-o", "-i", disk_test::MtoolsImage(image_.file, image_.offset),
                            file.string(), "::/" + path});
    }

    // A file of the image as mtools reads it.
    Bytes OnImage(const std::string& path) const {
        const fs::path copy = Scratch("read-back");
        // -n lets mcopy overwrite the host file left by an earlier call without asking. Reading
        // through mtools keeps the check independent of the program's own FAT code.
        disk_test::MustRun({"mcopy", "-o", "-n", "-i",
                            disk_test::MtoolsImage(image_.file, image_.offset), "::/" + path,
                            copy.string()});
        return fs::exists(copy) ? disk_test::ReadHostFile(copy) : Bytes{};
    }

    // Tests call this after the program has written to the image: the right file contents alone
    // would not show damaged allocation tables or directory entries, which fsck.fat looks for.
    void ExpectSoundFileSystem() const {
        const disk_test::FsckReport report = image_.Check();
        EXPECT_TRUE(report.clean) << report.output;
    }

    // Makes a logo of the picture onto `out` and returns what make wrote to a host file from it.
    Bytes Make(const std::string& out) const {
        // The same picture is made twice, first to a host file and then to the path under test.
        // The host result serves as the reference, so the tests need no stored copy of a finished
        // logo.
        const fs::path picture = HostFile("picture.bmp", testing_support::TestLogoFile(0));
        const fs::path expected = Scratch("expected.sys");
        EXPECT_EQ(RunLogoProgram({"make", picture.string(), expected.string()}).exitStatus, 0);
        const LogoProgramResult made = RunLogoProgram({"make", picture.string(), out});
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns bytes.
        EXPECT_EQ(made.exitStatus, 0) << made.errors;
        EXPECT_EQ(made.errors, "");
        return disk_test::ReadHostFile(expected);
    }

    testing_support::TempMachine machine_;
    // SetUp fills this in, once the tools are known to be there. It holds the image's path and the
    // offset that the mtools commands need.
    disk_test::FatImage image_;
};

TEST_F(WorkshopOnImageTest, MakeReplacesALogoFileInsideTheImageAndKeepsItsOriginal) {
    // The path is in lower case while the image stores WINDOWS/LOGOW.SYS. Finding the new bytes
    // under the stored name shows that the existing file was replaced without regard to case.
    const Bytes made = Make("c:\\windows\\logow.sys");
    ASSERT_EQ(made.size(), std::size_t{logo::FileSize});
    EXPECT_EQ(OnImage("WINDOWS/LOGOW.SYS"), made);
    EXPECT_EQ(OnImage("LOGO.SYS"), OriginalOf(0));
    EXPECT_EQ(OnImage("WINDOWS/LOGOS.SYS"), OriginalOf(2));
    ExpectSoundFileSystem();

    // The original is asked for in yet another spelling, so the lookup must not depend on how make
    // was given the path.
    const std::optional<fs::path> kept = OriginalCopyOf("C:\\WINDOWS\\Logow.sys");
    ASSERT_TRUE(kept);
    // The copy is kept on the host, in the machine's prefix, and not inside the image.
    EXPECT_TRUE(fs::path(*kept).native().starts_with((machine_.prefix() / "originals").native()));
    EXPECT_EQ(disk_test::ReadHostFile(*kept), OriginalOf(1));
}

TEST_F(WorkshopOnImageTest, MakeCreatesAFileThatIsNoLogoFileWithoutKeepingAnything) {
    // The file lies in C:\LOGOS and is none of the three slots' files, so there is no original to
    // keep and not even the directory for originals appears. Its name also needs a long-name entry
    // in the FAT directory.
    const Bytes made = Make("C:\\LOGOS\\A new logo from a picture.sys");
    EXPECT_EQ(OnImage("LOGOS/A new logo from a picture.sys"), made);
    EXPECT_FALSE(fs::exists(machine_.prefix() / "originals"));
    ExpectSoundFileSystem();
}

// What check says of each argument, with the names as the image stores them after the
// directory as the user wrote it.
struct CheckCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    // Output and errors are compared whole, so an additional line or a line in another order fails
    // the case.
    std::string output;
    std::string errors;
};

void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class CheckOnImageTest : public WorkshopOnImageTest,
                         public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOnImageTest, TellsOfEachFileByItsStoredName) {
    // The cases list only what follows the command, and "check" is put in front here.
    std::vector<std::string> arguments{"check"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const LogoProgramResult result = RunLogoProgram(arguments);
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus);
    EXPECT_EQ(result.output, GetParam().output);
    EXPECT_EQ(result.errors, GetParam().errors);
}

// Byte order puts capitals before small letters, so "Sunset" comes before "tiny". Files found in a
// directory appear under their stored names after the directory as typed, while a file named
// directly appears as typed. The readme-like text file is turned down by its name, although its 10
// bytes are also below 129078. One file not chosen is enough for the exit status 1.
INSTANTIATE_TEST_SUITE_P(
    Check, CheckOnImageTest,
    ::testing::Values(
        CheckCase{"ADirectoryInByteOrder",
                  {"c:\\logos\\"},
                  1,
                  "c:\\logos\\Boot screen with a bar.sys" + Good +
                      "animated from entry 236\n"
                      "c:\\logos\\Notes on the pictures.txt: not chosen: its name matches no "
                      "mask of \"*.bmp,*.sys\"\n"
                      "c:\\logos\\Sunset over the hills.bmp" +
                      Good +
                      "still\n"
                      "c:\\logos\\tiny.bmp: not chosen: its size, 100 bytes, is outside 129078 to "
                      "130999 bytes: not a bitmap (no bitmap file header)\n",
                  ""},
        CheckCase{"AFileNamedInAnotherCase",
                  {"C:\\LOGOS\\SUNSET OVER THE HILLS.BMP", "C:\\logo.sys"},
                  0,
                  "C:\\LOGOS\\SUNSET OVER THE HILLS.BMP" + Good + "still\nC:\\logo.sys" + Good +
                      "animated from entry 236\n",
                  ""},
        CheckCase{"AMissingFile",
                  {"C:\\LOGOS\\MISSING.BMP"},
                  1,
                  "",
                  "zorvelin-logo: C:\\LOGOS\\MISSING.BMP: no such file or directory\n"},
        CheckCase{"AMissingDirectory",
                  {"C:\\NOSUCH\\X.BMP"},
                  1,
                  "",
                  "zorvelin-logo: C:\\NOSUCH\\X.BMP: the directory C:\\NOSUCH does not exist\n"},
        CheckCase{"AFileAsADirectory",
                  {"C:\\LOGO.SYS\\"},
                  1,
                  "",
                  "zorvelin-logo: C:\\LOGO.SYS\\: C:\\LOGO.SYS is a file, not a directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkshopOnImageTest, ShowWritesTheAnimationOfALogoInsideTheImage) {
    // The GIF written to the host is the reference for the one written into the image later.
    const fs::path gif = Scratch("boot.gif");
    const LogoProgramResult onHost =
        RunLogoProgram({"show", "C:\\LOGO.SYS", "--gif", gif.string()});
    ASSERT_EQ(onHost.exitStatus, 0) << onHost.errors;
    const Bytes animation = disk_test::ReadHostFile(gif);
    // The size is asserted before the first six bytes are read, as the iterators would otherwise
    // run past the end of a short file.
    ASSERT_GT(animation.size(), 6u);
    EXPECT_EQ(std::string(animation.begin(), animation.begin() + 6), "GIF89a");

    // The logo and the target are both inside the image this time. Equal bytes show that the
    // animation does not depend on where it is written or on the case of the logo's path.
    const LogoProgramResult onImage =
        RunLogoProgram({"show", "c:\\logo.sys", "--gif", "C:\\LOGOS\\Boot animation.gif"});
    ASSERT_EQ(onImage.exitStatus, 0) << onImage.errors;
    EXPECT_EQ(OnImage("LOGOS/Boot animation.gif"), animation);
    ExpectSoundFileSystem();
}

TEST_F(WorkshopOnImageTest, RestorePutsTheOriginalsBackIntoTheImage) {
    // Each slot must first hold a made logo. Without this assertion the restore could pass on
    // files that never changed.
    for (std::size_t slot = 0; slot < SlotFiles.size(); ++slot) {
        const Bytes made = Make(SlotPaths[slot]);
        ASSERT_EQ(OnImage(SlotFiles[slot]), made) << SlotPaths[slot];
    }
    // Without --slot, restore goes through all three slots. Its messages use the program's own
    // spelling, such as C:\Logo.sys, and not the capitals given to make.
    const LogoProgramResult restored = RunLogoProgram({"restore"});
    EXPECT_EQ(restored.exitStatus, 0) << restored.errors;
    EXPECT_EQ(restored.output, "Restored C:\\Logo.sys\nRestored C:\\WINDOWS\\Logow.sys\n"
                               "Restored C:\\WINDOWS\\Logos.sys\n");
    // The originals differ in their last byte, so this also proves that each went back to its own
    // slot.
    for (std::size_t slot = 0; slot < SlotFiles.size(); ++slot)
        EXPECT_EQ(OnImage(SlotFiles[slot]), OriginalOf(slot)) << SlotFiles[slot];
    ExpectSoundFileSystem();
}

// A qcow2 image that holds no file system is read through QEMU's driver, said to hold none, and
// left as it was.
TEST_F(WorkshopOnImageTest, AQemuImageWithoutAFileSystemIsNamed) {
    // Only this test needs qemu-img, so it is asked for here and not in SetUp, which would tie the
    // other tests to it.
    REQUIRE_TOOLS("qemu-img");
    const fs::path qcow2 = Scratch("win98.qcow2");
    disk_test::MustRun({"qemu-img", "create", "-q", "-f", "qcow2", qcow2.string(), "64M"});
    // The bytes are read before any command runs and compared at the end, so a write by any of the
    // commands would show.
    const Bytes before = disk_test::ReadHostFile(qcow2);
    LinkDriveC(qcow2);
    const fs::path picture = HostFile("picture.bmp", testing_support::TestLogoFile(0));
    // The picture and the GIF target are on the host, so drive C: is the only obstacle. Restore
    // names no path and still has to report the drive.
    const std::vector<std::vector<std::string>> commands = {
        {"check", "C:\\LOGOS"},
        {"make", picture.string(), "C:\\LOGO.SYS"},
        {"show", "C:\\LOGO.SYS", "--gif", Scratch("boot.gif").string()},
        {"restore"}};
    for (const std::vector<std::string>& command : commands) {
        const LogoProgramResult result = RunLogoProgram(command);
        EXPECT_EQ(result.exitStatus, 1) << command[0];
        EXPECT_NE(result.errors.find(qcow2.string() +
                                     ": neither a FAT file system nor a disk with a partition "
                                     "table"),
                  std::string::npos)
            << result.errors;
    }
    // Unlike the commands above, status can do its work without the drive. It ends with 0 because
    // no start-up entry marks a slot, and reports the failure twice: in the list of drives and
    // among the problems.
    const LogoProgramResult status = RunLogoProgram({"status"});
    EXPECT_EQ(status.exitStatus, 0) << "the start-up entry marks nothing";
    EXPECT_NE(status.output.find("  C: -> " + qcow2.string() + ": the disk image " +
                                 qcow2.string() + " (QEMU qcow2 image); cannot be opened: "),
              std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("  drive C: cannot be opened: " + qcow2.string() +
                                 ": neither a FAT file system nor a disk with a partition table"),
              std::string::npos)
        << status.output;
    EXPECT_EQ(disk_test::ReadHostFile(qcow2), before);
    // The show command failed on its source, and must not leave an empty or partial GIF at the
    // host path.
    EXPECT_FALSE(fs::exists(Scratch("boot.gif")));
}

// A stock Windows 98 has no LOGO.SYS: make creates it inside the image, and status no longer
// names it as missing.
TEST_F(WorkshopOnImageTest, MakeGivesAStockImageItsLogoSys) {
    // SetUp puts a LOGO.SYS into the image, so it is deleted here. The first status proves that
    // the file is reported missing before make creates it.
    disk_test::MustRun(image_.Mtools("mdel", "LOGO.SYS"));
    const LogoProgramResult stock = RunLogoProgram({"status"});
    EXPECT_NE(stock.output.find("C:\\Logo.sys does not exist"), std::string::npos) << stock.output;
    const Bytes made = Make("C:\\Logo.sys");
    EXPECT_EQ(OnImage("LOGO.SYS"), made);
    ExpectSoundFileSystem();
    const LogoProgramResult status = RunLogoProgram({"status"});
    // This looks for any "does not exist", which is wider than the sentence about Logo.sys above,
    // so a directory reported as missing would fail it too.
    EXPECT_EQ(status.output.find("does not exist"), std::string::npos) << status.output;
}

// An image that a virtual machine holds (QEMU's locks on bytes 100 to 299) refuses writes:
// status says so, and ends with 1 when the start-up entry marks a logo file on it.
TEST_F(WorkshopOnImageTest, StatusTellsOfADriveAVirtualMachineHolds) {
    // Logow.sys is marked and has candidates in C:\LOGOS, so the status ends with 0 until the lock
    // is taken. The change to 1 then comes from the lock alone.
    PutString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logow.sys", "C:\\LOGOS");
    PutString(platform::RootKey::HKEY_LOCAL_MACHINE, TestRunKey, "Zorvelin", "C:\\z.exe -n -w");
    // The report shows the link's target as it is stored and then the image's resolved path. The
    // two differ when the scratch directory is itself reached through a link.
    const std::string image = fs::canonical(image_.file).native();
    // The expected text stops at the opening quote of the label, so it does not depend on the
    // label of the image. What follows the closing quote is checked separately.
    const std::string driveLine =
        "  C: -> " + image_.file.native() + ": the disk image " + image + " (raw disk); label \"";
    const LogoProgramResult free = RunLogoProgram({"status"});
    EXPECT_EQ(free.exitStatus, 0) << free.output;
    EXPECT_NE(free.output.find(driveLine), std::string::npos) << free.output;
    EXPECT_NE(free.output.find("\", can be written\n"), std::string::npos) << free.output;

    // The lock lasts as long as this object, to the end of the test, so the status run below meets
    // a held image. The assertion after it stops the test if the lock could not be taken.
    const disk_test::QemuStyleLock held(image_.file);
    ASSERT_TRUE(held.held());
    // The same reason appears in the line of the drive and among the problems, so both checks are
    // built from it.
    const std::string refusal =
        "The disk image " + image + " is in use by a running virtual machine";
    const LogoProgramResult status = RunLogoProgram({"status"});
    EXPECT_EQ(status.exitStatus, 1) << status.output;
    EXPECT_NE(status.output.find("\", cannot be written: " + refusal + "\n"), std::string::npos)
        << status.output;
    EXPECT_NE(status.output.find("  drive C: refuses writes: " + refusal +
                                 "; the logo files on it cannot be changed until that changes\n"),
              std::string::npos)
        << status.output;
}

} // namespace

// Names that hold control characters reach no terminal raw from any of the programs: the image's
// file name, an entry's name on it and a name on the command line are shown with their control
// characters escaped, and nothing after a NUL in a name is lost, the advice to check the disk
// included.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/DiskTestSupport.h"
#include "support/LogoFixtures.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::OutputStreams;
using testing_support::RunProgram;
using testing_support::RunResult;

// A title for the terminal, then a cleared screen and a carriage return.
constexpr const char* HostileImageName = "win\x1b]0;pwned\x07\x1b[2J\r.img";
constexpr const char* ShownImageName = "win\\x1b]0;pwned\\x07\\x1b[2J\\x0d.img";
// The short name of an entry: the bytes of its base name, then its extension.
const std::string HostileEntryBytes("H\x1b[2J\x07\r\0BMP", 11);
constexpr const char* ShownEntryName = "H\\x1b[2J\\x07\\x0d\\x00.BMP";
constexpr const char* NotSound = "; the file system is not sound: check the disk (ScanDisk in the "
                                 "machine, or fsck.fat)";

void Write(const fs::path& file, const std::vector<std::uint8_t>& content) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
}

// Gives the short-name entry `name` (11 bytes, as the directory holds it) other bytes and a size
// of one byte, which its clusters do not match, so that the volume is not sound because of it.
void RenameEntry(const fs::path& image, const std::string& name, const std::string& bytes) {
    std::vector<std::uint8_t> content = disk_test::ReadHostFile(image);
    const std::string text(content.begin(), content.end());
    const std::size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
    Write(image, content);
    disk_test::WriteLe(image, at + 28, 1, 4);
}

// The bytes that a terminal would obey: every control character but the line ends of the lines.
std::string ControlBytes(const std::string& text) {
    std::string found;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7f)
            found += c;
    }
    return found;
}

struct HostileCase {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    int exitStatus;
    // A line the program writes, with "<image>" for the image's path as shown.
    std::string said;
    // The boot directory in the settings; the default when empty.
    std::string bootDir = {};
};

class HostileNameMessageTest : public ::testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        const disk_test::FatImage image =
            disk_test::MakeFatImage(machine.prefix() / "plain.img", 16, disk_test::Layout::Bare);
        disk_test::MustRun(image.Mtools("mmd", "LOGOS"));
        const fs::path logo = machine.prefix() / "logo.bmp";
        Write(logo, testing_support::TestLogoFile());
        for (const char* onImage : {"LOGO.SYS", "LOGOS/PIC.BMP", "LOGOS/HOSTILE.BMP"})
            disk_test::MustRun(
                {"mcopy", "-i", image.file.string(), logo.string(), std::string("::/") + onImage});
        RenameEntry(image.file, "HOSTILE BMP", HostileEntryBytes);
        // mtools cannot open an image under such a name, so the image is renamed once made.
        const fs::path hostile = machine.prefix() / HostileImageName;
        fs::rename(image.file, hostile);
        fs::remove(machine.prefix() / "dosdevices" / "c:");
        fs::create_symlink(hostile, machine.prefix() / "dosdevices" / "c:");
        shownImage = (machine.prefix() / ShownImageName).string();
    }

    testing_support::TempMachine machine;
    std::string shownImage;
};

TEST_P(HostileNameMessageTest, ShowsEveryNameEscapedAndWhole) {
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments)
        if (argument == "<picture>")
            argument = (machine.prefix() / "logo.bmp").string();
    std::string said = GetParam().said;
    if (const std::size_t at = said.find("<image>"); at != std::string::npos)
        said.replace(at, 7, shownImage);

    if (!GetParam().bootDir.empty())
        PutString(platform::RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "BootDir",
                  GetParam().bootDir);

    const RunResult run = RunProgram(GetParam().program, arguments, OutputStreams::AllCaptured);

    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.errors;
    EXPECT_NE((run.errors + run.output).find(said), std::string::npos) << "errors:\n"
                                                                       << run.errors << "output:\n"
                                                                       << run.output;
    EXPECT_EQ(ControlBytes(run.errors), "");
    EXPECT_EQ(ControlBytes(run.output), "");
}

const std::string NotSoundLine = std::string("<image>: the size of ") + ShownEntryName +
                                 " does not match its clusters" + NotSound + "\n";

INSTANTIATE_TEST_SUITE_P(
    Programs, HostileNameMessageTest,
    ::testing::Values(
        HostileCase{"SilentRun",
                    ZORVELIN_PROGRAM,
                    {"-n", "-l", "C:\\LOGOS"},
                    1,
                    "zorvelin: " + NotSoundLine},
        HostileCase{"SilentRunOfTheWindowProgram",
                    ZORVELIN_WINDOW_PROGRAM,
                    {"-n", "-l", "C:\\LOGOS"},
                    1,
                    "zorvelin: " + NotSoundLine},
        HostileCase{"MakeOntoTheDrive",
                    ZORVELIN_LOGO_PROGRAM,
                    {"make", "<picture>", "C:\\Logo.sys"},
                    1,
                    "zorvelin-logo: C:\\Logo.sys: cannot write it: " + NotSoundLine},
        // Listed, though no path on the drive can reach it.
        HostileCase{"CheckOfItsDirectory",
                    ZORVELIN_LOGO_PROGRAM,
                    {"check", "C:\\LOGOS"},
                    0,
                    std::string("zorvelin-logo: C:\\LOGOS\\") + ShownEntryName +
                        ": no Windows machine can hold its name\n"},
        HostileCase{"ShowOfANameOnTheCommandLine",
                    ZORVELIN_LOGO_PROGRAM,
                    {"show", "C:\\LOGOS\\\x1b]0;t\x07.BMP"},
                    1,
                    "zorvelin-logo: C:\\LOGOS\\\\x1b]0;t\\x07.BMP: \"\\x1b]0;t\\x07.BMP\" is not a "
                    "name that a Windows file may have\n"},
        // A name from the settings.
        HostileCase{"RestoreOfALogoInAHostileDirectory",
                    ZORVELIN_LOGO_PROGRAM,
                    {"restore", "--slot", "l"},
                    2,
                    "no original of C:\\\\x1b]0;t\\x07\\Logo.sys is kept\n",
                    "C:\\\x1b]0;t\x07\\"},
        HostileCase{"UnknownCommand",
                    ZORVELIN_LOGO_PROGRAM,
                    {"\x1b[2J\r"},
                    1,
                    "zorvelin-logo: unknown command '\\x1b[2J\\x0d' (see zorvelin-logo --help)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

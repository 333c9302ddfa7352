/*
 * Checks how Windows paths are turned into host paths and back, and the state this rests on: the
 * drive mappings, the current directory and the links on a drive. The fixture lays out two drives,
 * with D: inside C:, and a current directory; tables of paths then run through one check per
 * direction, while single tests make the host files, links or lengths that a table cannot hold.
 * Mappings and the current directory are kept by the platform layer, so a test that changes a
 * mapping calls ResetMachine before it asks again. The last group follows chains of links in a
 * directory of its own and needs no drives.
 */
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileServices.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;

// Drive C: holds WINDOWS\Logow.sys, WINDOWS\System\ and Data\file.txt; drive D: is mapped to
// C:\Data; the current directory is C:\WINDOWS.
class PathsTest : public MachineTest {
  protected:
    // The order counts: the link for D: must exist before the reset for the mapping to be taken
    // up, and the current directory is set after the reset, which would drop it.
    void SetUp() override {
        machine.makeFile("WINDOWS/Logow.sys", 10);
        machine.makeDir("WINDOWS/System");
        machine.makeFile("Data/file.txt", 10);
        // The target is relative to dosdevices, where the link lies. It puts the root of D: inside
        // that of C:, so files below Data can be reached through either drive.
        MakeSymlink("../drive_c/Data", machine.prefix() / "dosdevices" / "d:");
        platform::ResetMachine();
        ASSERT_TRUE(platform::SetCurrentDir("C:\\WINDOWS"));
    }
};

struct Resolution {
    const char* label;
    // A std::string and not a char pointer, so that a row can hold a NUL in the middle of its
    // path.
    std::string windowsPath;
    // Spelled in the case the names have on disk, which is what a lookup has to return whatever
    // the case of the request.
    const char* expected; // below drive C:'s root; nullptr when the path names nothing
};

// GoogleTest finds this through argument-dependent lookup and prints the label for a row instead
// of its raw bytes.
void PrintTo(const Resolution& row, std::ostream* out) {
    *out << row.label;
}

class HostPathTest : public PathsTest, public ::testing::WithParamInterface<Resolution> {};

TEST_P(HostPathTest, ResolvesAsWindowsWould) {
    const Resolution& row = GetParam();
    const std::optional<fs::path> host = platform::HostPath(row.windowsPath);
    if (row.expected) {
        // Stops the test here when there is no path, since the next line dereferences it.
        ASSERT_TRUE(host) << row.windowsPath;
        EXPECT_EQ(*host, HostC(row.expected)) << row.windowsPath;
    } else {
        // The streamed text is evaluated only when the expectation fails, and then there is a
        // path, so an empty optional is never dereferenced.
        EXPECT_FALSE(host) << row.windowsPath << " gave " << host->string();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HostPathTest,
    ::testing::Values(
        Resolution{"absolute", "C:\\WINDOWS\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"other_case", "c:\\windows\\LOGOW.SYS", "WINDOWS/Logow.sys"},
        Resolution{"forward_slashes", "C:/Windows/logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"drive_root", "C:\\", ""},
        Resolution{"root_of_current_drive", "\\WINDOWS\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"relative", "Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"relative_with_directory", "System\\..\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"relative_parent", "..\\Data\\file.txt", "Data/file.txt"},
        Resolution{"current_drive_without_root", "C:Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"current_drive_alone", "C:", "WINDOWS"},
        Resolution{"other_drive_without_root", "D:file.txt", "Data/file.txt"},
        Resolution{"other_drive_alone", "d:", "Data"}));

INSTANTIATE_TEST_SUITE_P(
    Normalisation, HostPathTest,
    ::testing::Values(
        Resolution{"runs_of_separators", "C:\\\\WINDOWS\\/\\\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"dot_components", "C:\\.\\WINDOWS\\.\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"dot_dot", "C:\\Data\\..\\WINDOWS\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"dot_dot_stops_at_root", "C:\\..\\..\\WINDOWS\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"relative_dot_dot_stops_at_root", "..\\..\\..\\Data\\file.txt", "Data/file.txt"},
        Resolution{"trailing_dots_and_spaces", "C:\\WINDOWS. .\\Logow.sys . .",
                   "WINDOWS/Logow.sys"},
        Resolution{"only_dots", "C:\\WINDOWS\\...\\Logow.sys", "WINDOWS/Logow.sys"},
        Resolution{"trailing_separator", "C:\\WINDOWS\\System\\", "WINDOWS/System"}));

// Only the last name may be missing; it is then returned as given, below directories spelled as on
// disk, so that a new file can be made under it. A missing directory, or a file in the place of
// one, leaves nothing to return.
INSTANTIATE_TEST_SUITE_P(
    Lookup, HostPathTest,
    ::testing::Values(
        Resolution{"missing_last_name_as_given", "C:\\windows\\NewFile.TXT", "WINDOWS/NewFile.TXT"},
        Resolution{"missing_directory", "C:\\Missing\\file.txt", nullptr},
        Resolution{"file_as_directory", "C:\\WINDOWS\\Logow.sys\\x", nullptr},
        Resolution{"unmapped_drive", "Q:\\WINDOWS", nullptr},
        Resolution{"unc_path", "\\\\server\\share\\file.txt", nullptr},
        Resolution{"unc_with_slashes", "//server/share/file.txt", nullptr},
        Resolution{"device_path", "\\\\?\\C:\\WINDOWS", nullptr}, Resolution{"empty", "", nullptr},
        Resolution{"embedded_nul", std::string("C:\\WINDOWS\\Logow.sys\0.txt", 25), nullptr},
        Resolution{"name_too_long_for_host", "C:\\" + std::string(300, 'n'), nullptr},
        Resolution{"very_long", std::string(100000, '\\'), nullptr}));

// A separator after a name asks for a directory: after a file, or after a name that does not
// exist, the path names nothing. A final "." or ".." is a step of its own.
INSTANTIATE_TEST_SUITE_P(
    TrailingSeparator, HostPathTest,
    ::testing::Values(
        Resolution{"after_a_directory", "C:\\WINDOWS\\", "WINDOWS"},
        Resolution{"slash_after_a_directory", "c:/windows/system/", "WINDOWS/System"},
        Resolution{"after_a_relative_directory", "System\\", "WINDOWS/System"},
        Resolution{"after_a_file", "C:\\WINDOWS\\Logow.sys\\", nullptr},
        Resolution{"slash_after_a_file", "C:/WINDOWS/Logow.sys/", nullptr},
        Resolution{"doubled_after_a_file", "C:\\WINDOWS\\Logow.sys\\\\", nullptr},
        Resolution{"after_a_file_in_other_case", "c:\\windows\\LOGOW.SYS\\", nullptr},
        Resolution{"after_a_relative_file", "Logow.sys\\", nullptr},
        Resolution{"emptied_component_after_a_file", "C:\\WINDOWS\\Logow.sys\\ ..", nullptr},
        Resolution{"after_a_missing_name", "C:\\WINDOWS\\New.txt\\", nullptr},
        Resolution{"dot_after_a_file", "C:\\WINDOWS\\Logow.sys\\.", "WINDOWS/Logow.sys"},
        Resolution{"dot_dot_after_a_file", "C:\\WINDOWS\\Logow.sys\\..", "WINDOWS"}));

// Characters that no Windows name holds make a path name nothing, never the host file that
// happens to carry them in its name.
INSTANTIATE_TEST_SUITE_P(ForbiddenCharacters, HostPathTest,
                         ::testing::Values(Resolution{"colon", "C:\\WINDOWS\\a:b", nullptr},
                                           Resolution{"colon_in_a_directory",
                                                      "C:\\WIN:DOWS\\Logow.sys", nullptr},
                                           Resolution{"star", "C:\\WINDOWS\\a*b", nullptr},
                                           Resolution{"question_mark", "C:\\WINDOWS\\a?b", nullptr},
                                           Resolution{"quote", "C:\\WINDOWS\\a\"b", nullptr},
                                           Resolution{"less_than", "C:\\WINDOWS\\a<b", nullptr},
                                           Resolution{"greater_than", "C:\\WINDOWS\\a>b", nullptr},
                                           Resolution{"bar", "C:\\WINDOWS\\a|b", nullptr},
                                           Resolution{"control_1", "C:\\WINDOWS\\a\x01", nullptr},
                                           Resolution{"control_31", "C:\\WINDOWS\\\x1F", nullptr},
                                           Resolution{"tab", "C:\\WINDOWS\\a\tb", nullptr},
                                           Resolution{"relative", "a?b", nullptr},
                                           Resolution{"mask", "C:\\WINDOWS\\*.sys", nullptr}));

TEST_F(PathsTest, AHostFileWhoseNameHoldsAForbiddenCharacterIsOutOfReach) {
    // The literal with \x01 is split because a hex escape takes in every hex digit after it, and b
    // is one: unsplit, it would be the single byte 0x1B.
    for (const char* name : {"a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b",
                             "a\x01"
                             "b",
                             "a\x1F"}) {
        // The file does exist on the host under this very name, so a refusal can only come from
        // the characters.
        machine.makeFile(std::string("WINDOWS/") + name, 1);

        EXPECT_FALSE(platform::HostPath(std::string("C:\\WINDOWS\\") + name)) << name;
        EXPECT_FALSE(platform::FileExists(std::string("C:\\WINDOWS\\") + name)) << name;
    }
}

// Runs the trailing separator through each service in turn: queries, attributes, and a copy with
// such a path as its source, as an existing target and as a new one. A refusal alone is not
// enough, so the host files are looked at afterwards.
TEST_F(PathsTest, EveryServiceRefusesAFileFollowedByASeparator) {
    const fs::path logo = HostC("WINDOWS/Logow.sys");
    const std::string file = "C:\\WINDOWS\\Logow.sys\\";
    machine.makeFile("new.bmp", 20, 'n');

    EXPECT_FALSE(platform::FileExists(file));
    EXPECT_FALSE(platform::DirectoryExists(file));
    EXPECT_EQ(platform::FileGetAttr(file), -1);
    EXPECT_FALSE(platform::FileSetAttr(file, platform::faReadOnly));
    EXPECT_FALSE(platform::CopyFile(file, "C:\\copy.bmp", false));
    EXPECT_FALSE(platform::CopyFile("C:\\new.bmp", file, false));
    EXPECT_FALSE(platform::CopyFile("C:\\new.bmp", "C:\\WINDOWS\\Fresh.sys\\", false));
    // The file still holds its ten bytes of filler, so the refused copy onto it neither truncated
    // nor replaced it.
    EXPECT_EQ(testing_support::ReadHostFile(logo), std::string(10, 'x'));
    // Setting faReadOnly on the file would have cleared the owner's write bit, 0200.
    EXPECT_NE(PermissionBits(logo) & 0200, 0u) << "the file must stay writable";
    EXPECT_FALSE(fs::exists(HostC("copy.bmp")));
    EXPECT_FALSE(fs::exists(HostC("WINDOWS/Fresh.sys")));
    // After a directory the same separator is accepted, in either form.
    EXPECT_TRUE(platform::DirectoryExists("C:\\WINDOWS\\"));
    EXPECT_TRUE(platform::DirectoryExists("C:\\WINDOWS\\System/"));
}

TEST_F(PathsTest, DotDotNeverReachesAFileBesideTheDriveRoot) {
    // Lies in the prefix next to drive_c, which is where a ".." carried out on the host path would
    // lead.
    std::ofstream(machine.prefix() / "secret.txt") << "outside";

    EXPECT_FALSE(platform::FileExists("C:\\..\\secret.txt"));
    EXPECT_FALSE(platform::FileExists("\\..\\..\\secret.txt"));
    // The surplus ".." is dropped at the root, so the path means C:\secret.txt: a missing name on
    // the drive, not the file beside it.
    EXPECT_EQ(platform::HostPath("C:\\..\\secret.txt"), HostC("secret.txt"));
}

TEST_F(PathsTest, AnExactNameWinsOverOtherCases) {
    machine.makeFile("Mixed/readme.txt", 1);
    machine.makeFile("Mixed/README.TXT", 2);

    // Asked for both names, because a lookup that just took the first match in the directory would
    // still get one of them right.
    EXPECT_EQ(platform::HostPath("C:\\Mixed\\README.TXT"), HostC("Mixed/README.TXT"));
    EXPECT_EQ(platform::HostPath("C:\\Mixed\\readme.txt"), HostC("Mixed/readme.txt"));
}

TEST_F(PathsTest, WithoutAnExactNameTheFirstEntryInDirectoryOrderWins) {
    machine.makeFile("Mixed/readme.txt", 1);
    machine.makeFile("Mixed/README.TXT", 2);
    std::string first;
    // The order of entries is up to the file system, so the expected name is taken from a listing
    // instead of being written down.
    for (const std::string& name : HostEntries(HostC("Mixed"))) {
        if (first.empty() && (name == "readme.txt" || name == "README.TXT"))
            first = name;
    }

    // ReadMe.Txt is the exact name of neither file, so the order alone decides.
    EXPECT_EQ(platform::HostPath("C:\\MIXED\\ReadMe.Txt"), HostC("Mixed/" + first));
}

TEST_F(PathsTest, OnlyAsciiLettersFoldAndOtherBytesMatchAsTheyAre) {
    machine.makeFile("\xC3\x84rger.txt", 1); // "Ärger.txt"
    // The bytes FF and FE occur in no valid UTF-8 text, so this name can be found only if names
    // are compared as bytes.
    machine.makeFile("bad\xFF\xFE.bin", 1);

    // "ä" is not the lower case of "Ä" for the layer, so the name is missing and kept as given.
    EXPECT_FALSE(platform::FileExists("C:\\\xC3\xA4rger.txt"));
    // The two bytes of the first letter are the same as on disk; only the ASCII letters after them
    // differ in case.
    EXPECT_TRUE(platform::FileExists("C:\\\xC3\x84RGER.TXT"));
    EXPECT_EQ(platform::HostPath("C:\\BAD\xFF\xFE.BIN"), HostC("bad\xFF\xFE.bin"));
}

TEST_F(PathsTest, PathsOfMaxPathCharactersOrMoreNameNothing) {
    // C:\ + 120 + \ + 120 + \ + name: 245 characters before the name.
    const std::string directories = std::string(120, 'a') + "\\" + std::string(120, 'b');
    const std::string hostDirectories = std::string(120, 'a') + "/" + std::string(120, 'b');
    const std::string fits = std::string(14, 'c');    // 259 characters in all
    const std::string tooLong = std::string(15, 'c'); // 260 characters in all
    machine.makeFile(hostDirectories + "/" + fits, 1);
    // Made on the host as well, so that the refusal below comes from the length and not from a
    // missing file.
    machine.makeFile(hostDirectories + "/" + tooLong, 1);
    const std::string longest = "C:\\" + directories + "\\" + fits;
    // Ties the lengths above to the constant: 245 + 14 = 259 is the longest path that fits, and
    // one character more reaches MaxPath.
    ASSERT_EQ(longest.size(), platform::MaxPath - 1);

    EXPECT_TRUE(platform::FileExists(longest));
    EXPECT_FALSE(platform::FileExists("C:\\" + directories + "\\" + tooLong));
    EXPECT_FALSE(platform::HostPath("C:\\" + directories + "\\" + tooLong));
}

TEST_F(PathsTest, TheLimitAppliesToTheFullPathOfARelativeOne) {
    const std::string directories = std::string(120, 'a') + "\\" + std::string(120, 'b');
    machine.makeFile(
        std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(15, 'c'), 1);
    // The current directory has 3 + 120 + 1 + 120 = 244 characters and the separator makes 245, so
    // a relative name of 14 still fits with 259 and one of 15 does not.
    ASSERT_TRUE(platform::SetCurrentDir("C:\\" + directories));

    // No file of this name exists; a missing last name still resolves, so this checks the length
    // alone.
    EXPECT_TRUE(platform::HostPath(std::string(14, 'c')));
    EXPECT_FALSE(platform::FileExists(std::string(15, 'c')));
}

TEST_F(PathsTest, TheLimitAppliesToTheTextAsGiven) {
    std::string padded = "C:\\";
    // Grows from 3 characters in steps of 2 and stops at 261; with the name added there are 268.
    // Normalised, the path would be just C:\WINDOWS, so only a check made before normalising
    // refuses it.
    while (padded.size() < platform::MaxPath)
        padded += ".\\";
    padded += "WINDOWS";

    EXPECT_FALSE(platform::HostPath(padded));
}

TEST_F(PathsTest, ALinkLoopNamesNothingBeyondItself) {
    // A link to itself: the entry can be found in its directory, but following it fails.
    MakeSymlink("loop", HostC("loop"));

    // The last name is looked up without being followed, so it resolves, in the case it has on
    // disk. The services below need what the link leads to, and the last path has to go through
    // it.
    EXPECT_EQ(platform::HostPath("C:\\LOOP"), HostC("loop"));
    EXPECT_FALSE(platform::FileExists("C:\\loop"));
    EXPECT_FALSE(platform::DirectoryExists("C:\\loop"));
    EXPECT_FALSE(platform::HostPath("C:\\loop\\file.txt"));
}

struct HostToWindows {
    const char* label;
    // Starts at the prefix and not at the root of C:, so that a row can also go in through
    // dosdevices.
    const char* belowPrefix;
    const char* expected;
};

void PrintTo(const HostToWindows& row, std::ostream* out) {
    *out << row.label;
}

class WindowsPathTest : public PathsTest, public ::testing::WithParamInterface<HostToWindows> {};

TEST_P(WindowsPathTest, TakesTheDriveWithTheLongestRoot) {
    const HostToWindows& row = GetParam();
    fs::create_directories(machine.prefix() / "drive_c2");

    EXPECT_EQ(platform::WindowsPath(machine.prefix() / row.belowPrefix), row.expected);
}

// Data lies below the roots of both C: and D:, and the longer root wins: drive_c/Data/file.txt is
// D:\file.txt and not C:\Data\file.txt. Links and ".." are resolved before the drives are
// compared, so WINDOWS/../Data/x comes out on D: too, although x does not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsPathTest,
    ::testing::Values(
        HostToWindows{"file_on_c", "drive_c/WINDOWS/Logow.sys", "C:\\WINDOWS\\Logow.sys"},
        HostToWindows{"root_of_c", "drive_c", "C:\\"},
        HostToWindows{"trailing_slash", "drive_c/WINDOWS/", "C:\\WINDOWS"},
        HostToWindows{"longer_root_wins", "drive_c/Data/file.txt", "D:\\file.txt"},
        HostToWindows{"through_the_drive_link", "dosdevices/c:/WINDOWS", "C:\\WINDOWS"},
        HostToWindows{"missing_names_kept", "drive_c/WINDOWS/New/File.txt",
                      "C:\\WINDOWS\\New\\File.txt"},
        HostToWindows{"dot_dot_resolved", "drive_c/WINDOWS/../Data/x", "D:\\x"}));

TEST_F(PathsTest, APathOutsideEveryOtherDriveIsOnZ) {
    // The expected text is built from this path, so links in it, such as a temporary directory
    // reached through one, have to be resolved first.
    const fs::path prefix = fs::canonical(machine.prefix());

    EXPECT_EQ(platform::WindowsPath("/"), "Z:\\");
    // drive_c2 starts with the text of drive_c but is not inside it.
    EXPECT_EQ(platform::WindowsPath(prefix / "drive_c2" / "x"),
              OnDriveZ(prefix / "drive_c2" / "x"));
}

TEST_F(PathsTest, WithoutDriveZAPathOutsideTheDrivesStillGetsZ) {
    fs::remove(machine.prefix() / "dosdevices" / "z:");
    // Makes the layer take up the mappings again, now without the link for Z:.
    platform::ResetMachine();

    EXPECT_EQ(platform::WindowsPath("/usr/lib"), "Z:\\usr\\lib");
}

TEST_F(PathsTest, ARelativeHostPathStartsAtTheHostsWorkingDirectory) {
    // Differs from the Windows current directory, C:\WINDOWS, so a relative host path wrongly
    // completed from that one would come out as C:\WINDOWS\file.txt.
    const ScopedWorkingDirectory working(machine.driveC() / "Data");

    EXPECT_EQ(platform::WindowsPath("file.txt"), "D:\\file.txt");
    EXPECT_EQ(platform::WindowsPath("../WINDOWS"), "C:\\WINDOWS");
}

TEST_F(PathsTest, TheCurrentDirectoryStartsAtTheHostsWorkingDirectory) {
    const ScopedWorkingDirectory working(machine.driveC() / "WINDOWS" / "System");
    // The fixture has already set C:\WINDOWS; the reset drops that, and the current directory is
    // taken anew from where the process stands.
    platform::ResetMachine();

    EXPECT_EQ(platform::GetCurrentDir(), "C:\\WINDOWS\\System");
}

struct CurrentDirectoryChange {
    const char* label;
    const char* windowsPath;
    bool accepted;
    // A refused change must leave the old directory in place, so the rows that are not accepted
    // hold the fixture's C:\WINDOWS.
    const char* expected; // the current directory afterwards
};

void PrintTo(const CurrentDirectoryChange& row, std::ostream* out) {
    *out << row.label;
}

class SetCurrentDirTest : public PathsTest,
                          public ::testing::WithParamInterface<CurrentDirectoryChange> {};

TEST_P(SetCurrentDirTest, ChangesOnlyToAnExistingDirectory) {
    const CurrentDirectoryChange& row = GetParam();

    EXPECT_EQ(platform::SetCurrentDir(row.windowsPath), row.accepted);
    EXPECT_EQ(platform::GetCurrentDir(), row.expected);
}

// An accepted path is kept in its full form: separators become backslashes and a trailing one
// goes, but the case stays as typed and not as on disk. D: alone gives D:\, since no directory was
// set on that drive before.
INSTANTIATE_TEST_SUITE_P(
    Table, SetCurrentDirTest,
    ::testing::Values(CurrentDirectoryChange{"absolute", "C:\\Data", true, "C:\\Data"},
                      CurrentDirectoryChange{"case_kept_as_given", "c:/windows/SYSTEM/", true,
                                             "C:\\windows\\SYSTEM"},
                      CurrentDirectoryChange{"relative", "System", true, "C:\\WINDOWS\\System"},
                      CurrentDirectoryChange{"parent", "..", true, "C:\\"},
                      CurrentDirectoryChange{"other_drive", "D:", true, "D:\\"},
                      CurrentDirectoryChange{"file", "C:\\WINDOWS\\Logow.sys", false,
                                             "C:\\WINDOWS"},
                      CurrentDirectoryChange{"missing", "C:\\Missing", false, "C:\\WINDOWS"},
                      CurrentDirectoryChange{"unmapped", "Q:\\", false, "C:\\WINDOWS"},
                      CurrentDirectoryChange{"unc", "\\\\server\\share", false, "C:\\WINDOWS"}));

// A link on a drive may lead anywhere on it; one that leads off it, also through a directory or
// to nothing, is told apart. Drive Z: is the whole host, which no link leaves.
TEST_F(PathsTest, LeadsOffItsDriveTellsLinksThatLeaveTheDrive) {
    // Inside the prefix but beside drive_c, and therefore off drive C:.
    const fs::path outside = machine.prefix() / "outside";
    fs::create_directories(outside);
    MakeSymlink("WINDOWS/Logow.sys", HostC("on.sys"));
    MakeSymlink(outside, HostC("offdir"));
    // Leads off the drive to a file that does not exist; the link after it leads to nothing as
    // well, but stays on the drive. Together they show that the place counts and not whether the
    // target is there.
    MakeSymlink(outside / "gone.sys", HostC("gone.sys"));
    MakeSymlink("missing.sys", HostC("dangling.sys"));
    // Taken from the directory that holds the link, this is drive_c/../outside, one step above the
    // root of C:.
    MakeSymlink("../outside", HostC("relative"));
    EXPECT_FALSE(platform::LeadsOffItsDrive("C:\\WINDOWS\\Logow.sys"));
    EXPECT_FALSE(platform::LeadsOffItsDrive("C:\\ON.SYS"));
    EXPECT_FALSE(platform::LeadsOffItsDrive("C:\\dangling.sys"));
    // A name that is missing, or lies below a missing directory, passes through no link and so
    // does not count as leaving.
    EXPECT_FALSE(platform::LeadsOffItsDrive("C:\\new.sys"));
    EXPECT_FALSE(platform::LeadsOffItsDrive("C:\\missing\\new.sys"));
    EXPECT_TRUE(platform::LeadsOffItsDrive("C:\\offdir"));
    EXPECT_TRUE(platform::LeadsOffItsDrive("C:\\offdir\\new.sys"));
    EXPECT_TRUE(platform::LeadsOffItsDrive("C:\\gone.sys"));
    EXPECT_TRUE(platform::LeadsOffItsDrive("C:\\relative"));
    // The same link that leaves C: a few lines above, now named through Z:, whose root is that of
    // the host.
    EXPECT_FALSE(platform::LeadsOffItsDrive(OnDriveZ(HostC("offdir"))));
}

struct FullForm {
    const char* label;
    // A std::string so that the row with a NUL inside reaches the function whole.
    std::string windowsPath;
    std::optional<std::string> expected; // nothing when the path has no full form
};

void PrintTo(const FullForm& row, std::ostream* out) {
    *out << row.label;
}

class FullWindowsPathTest : public PathsTest, public ::testing::WithParamInterface<FullForm> {};

// The full form is completed and normalised without looking at the disk, as Windows does it,
// whatever characters the names hold: file access alone refuses those no name may have.
TEST_P(FullWindowsPathTest, CompletesAndNormalisesWithoutLookingAtTheDisk) {
    // Compares optionals, so a path without a full form has to give nothing, not an empty string.
    EXPECT_EQ(platform::FullWindowsPath(GetParam().windowsPath), GetParam().expected);
}

// Several rows name nothing for HostPath yet have a full form here: the unmapped Q:, whose letter
// is put in upper case, the masks and the forbidden characters. Dots and spaces at the end are
// dropped after a mask too, so "*.bmp. ." becomes "*.bmp". Only UNC paths, empty ones, those with
// a NUL and those that are too long have none.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullWindowsPathTest,
    ::testing::Values(FullForm{"relative", "system\\..\\NEW.TXT.", "C:\\WINDOWS\\NEW.TXT"},
                      FullForm{"unmapped_drive", "q:\\a\\\\b", "Q:\\a\\b"},
                      FullForm{"root_of_current_drive", "\\", "C:\\"},
                      FullForm{"mask", "C:\\a\\*.bmp", "C:\\a\\*.bmp"},
                      FullForm{"relative_mask", "LOGO?.SYS", "C:\\WINDOWS\\LOGO?.SYS"},
                      FullForm{"mask_after_dot_dot", "C:\\a\\..\\*.*", "C:\\*.*"},
                      FullForm{"mask_with_trailing_dots", "C:\\a\\*.bmp. .", "C:\\a\\*.bmp"},
                      FullForm{"wildcard_in_a_directory", "C:\\a*\\b", "C:\\a*\\b"},
                      FullForm{"every_character_no_name_holds", "C:\\a<b>c|d\"e:f",
                               "C:\\a<b>c|d\"e:f"},
                      FullForm{"control_character",
                               "C:\\a\x01"
                               "b",
                               "C:\\a\x01"
                               "b"},
                      FullForm{"unc_path", "\\\\server\\share", std::nullopt},
                      FullForm{"empty", "", std::nullopt},
                      FullForm{"embedded_nul", std::string("C:\\a\0*.bmp", 9), std::nullopt},
                      FullForm{"too_long", "C:\\" + std::string(300, '*'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace

namespace {

struct LinkChainCase {
    const char* name;
    // Links to make below a fresh directory, as name and target.
    std::vector<std::pair<std::string, std::string>> links;
    const char* start;
    const char* end; // below the directory; nullptr when the chain has no end
};

class LinkChainEndTest : public platform_test::MachineTest,
                         public ::testing::WithParamInterface<LinkChainCase> {};

// The one walk along a chain of links, behind a drive's bounds and the hives' writes: relative
// targets from the link's own directory, absolute ones as they stand, a last link to nothing
// included, and no end for a loop or a chain longer than the kernel follows.
TEST_P(LinkChainEndTest, FollowsTheChainToItsEnd) {
    const fs::path directory = machine.prefix() / "chain";
    // Made before the links, since some rows put their link inside sub.
    fs::create_directories(directory / "sub");
    std::ofstream(directory / "file") << "x";
    for (const auto& [name, target] : GetParam().links) {
        // The directory's real path is known only at run time, so a leading slash in a row stands
        // for it: "/file" becomes an absolute link to the file in this directory. The slash has to
        // be cut off, because joining a path with an absolute one yields the absolute one alone.
        const bool absolute = target.starts_with('/');
        platform_test::MakeSymlink(absolute ? directory / target.substr(1) : fs::path(target),
                                   directory / name);
    }
    const std::optional<fs::path> end = platform::LinkChainEnd(directory / GetParam().start);
    if (!GetParam().end) {
        EXPECT_EQ(end, std::nullopt);
        return;
    }
    ASSERT_TRUE(end);
    // The end may still hold "..", as in sub/../file, and may not exist, so both sides are
    // normalised with the weak form, which accepts missing names.
    EXPECT_EQ(fs::weakly_canonical(*end), fs::weakly_canonical(directory / GetParam().end));
}

// Builds links that lead from l0 one by one to the file: ChainOf(2) gives l0 to l1 and l1 to file,
// so the argument is the number of links followed from l0.
std::vector<std::pair<std::string, std::string>> ChainOf(int links) {
    std::vector<std::pair<std::string, std::string>> chain;
    for (int i = 0; i < links; ++i)
        chain.emplace_back("l" + std::to_string(i),
                           i + 1 < links ? "l" + std::to_string(i + 1) : std::string("file"));
    return chain;
}

// Linux follows at most 40 links while resolving a path, so the chain of 40 still reaches the file
// and the one of 41 has no end. A start that is no link, or does not exist, is its own end.
INSTANTIATE_TEST_SUITE_P(
    Chains, LinkChainEndTest,
    ::testing::Values(LinkChainCase{"NoLink", {}, "file", "file"},
                      LinkChainCase{"Missing", {}, "nothing", "nothing"},
                      LinkChainCase{"Relative", {{"sub/up", "../file"}}, "sub/up", "file"},
                      LinkChainCase{"Absolute", {{"sub/abs", "/file"}}, "sub/abs", "file"},
                      LinkChainCase{"ToNothing", {{"dangling", "sub/new"}}, "dangling", "sub/new"},
                      LinkChainCase{"Loop", {{"a", "b"}, {"b", "a"}}, "a", nullptr},
                      LinkChainCase{"FortyLinks", ChainOf(40), "l0", "file"},
                      LinkChainCase{"FortyOneLinks", ChainOf(41), "l0", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks how a logo set's settings travel between the registry and memory: which key a load takes
 * them from, what it fills in or writes back, and what a save stores. A typical test puts raw
 * values under the machine, user or setup key, calls Load, compares the fields of the logo set,
 * then saves and reads the registry again. Tests that span several runs of the program use a new
 * TZorvelin for each run, so that nothing but the stored registry is carried over.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "LogoSetFixture.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Prefix.h"
#include "support/RegistryHelpers.h"

namespace {

namespace fs = std::filesystem;
using platform::RootKey;
using Dirs = std::vector<std::string>;
constexpr RootKey Machine = RootKey::HKEY_LOCAL_MACHINE;
constexpr RootKey User = RootKey::HKEY_CURRENT_USER;

// Settings are arranged in the registry first, then loaded into a fresh logo set.
class SettingsTest : public ::testing::Test {
  protected:
    // Init is not called here, because a load may itself write to the registry and each test must
    // arrange its keys first. The directories let a test list paths that exist beside ones that do
    // not.
    void SetUp() override {
        for (const char* dir : {"A", "B", "C"})
            machine.makeDir(dir);
    }
    TZorvelin& Load() {
        logoSet.Init();
        return logoSet;
    }
    // Entries from DirCount onwards are not part of the list, so comparisons must stop there.
    static std::vector<std::string> LiveDirs(const Logo_sys& slot) {
        return {slot.Dirs.begin(), slot.Dirs.begin() + slot.DirCount};
    }

    testing_support::TempMachine machine;
    TZorvelin logoSet;
};

TEST_F(SettingsTest, FirstRunUsesDefaultsAndSavesUnderTheMachineOnly) {
    Load();
    EXPECT_EQ(logoSet.LogoFileMask, "*.bmp,*.sys");
    EXPECT_EQ(logoSet.BootDir, "C:\\");
    EXPECT_EQ(logoSet.WinDir, "C:\\WINDOWS");
    for (const Logo_sys& slot : logoSet.Logos)
        EXPECT_EQ(slot.DirCount, 0);
    EXPECT_FALSE(HasKey(Machine, TestSettingsKey));
    EXPECT_FALSE(HasKey(User, TestSettingsKey)) << "the key made up from defaults goes at once";
    EXPECT_FALSE(fs::exists(machine.prefix() / "user.reg")) << "and was never written";

    logoSet.SaveSettings();
    // GetString yields an empty optional for a value that is absent, so these lines show that an
    // empty list is stored as an empty string and not left out.
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), "");
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logow.sys"), "");
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logos.sys"), "");
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "BootDir"), "C:\\");
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "WinDir"), "C:\\WINDOWS");
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo File Mask"), "*.bmp,*.sys");
    EXPECT_FALSE(HasKey(User, TestSettingsKey));
}

TEST_F(SettingsTest, MissingDirectoriesComeFromTheSetupKeyAndAreWrittenIntoTheSettings) {
    PutString(Machine, TestSetupKey, "BootDir", "D:\\");
    PutString(Machine, TestSetupKey, "WinDir", "D:\\WIN98");
    PutString(Machine, TestSettingsKey, "WinDir", "E:\\WINDOWS");
    Load();
    EXPECT_EQ(logoSet.BootDir, "D:\\");
    EXPECT_EQ(logoSet.WinDir, "E:\\WINDOWS") << "the settings key's own value wins";
    // SaveSettings has not been called at this point: the load itself copied the directory from
    // the setup key into the settings key.
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "BootDir"), "D:\\");
    EXPECT_EQ(GetString(Machine, TestSetupKey, "BootDir"), "D:\\") << "Setup is only read";
    EXPECT_EQ(logoSet.Logos[0].CurrentFile, "D:\\Logo.sys");
    EXPECT_EQ(logoSet.Logos[1].CurrentFile, "E:\\WINDOWS\\Logow.sys");
}

// A load that only reads finds the same settings as one that writes the defaults, and leaves
// the hives as they are: user settings, the Setup key's directories, and no hive at all.
TEST_F(SettingsTest, ReadOnlyLoadFindsTheSameSettingsAndWritesNothing) {
    logoSet.Init(SettingsLoad::ReadOnly);
    EXPECT_EQ(logoSet.LogoFileMask, "*.bmp,*.sys");
    EXPECT_EQ(logoSet.BootDir, "C:\\");
    EXPECT_EQ(logoSet.WinDir, "C:\\WINDOWS");
    EXPECT_FALSE(fs::exists(machine.prefix() / "system.reg"));
    EXPECT_FALSE(fs::exists(machine.prefix() / "user.reg"));

    // The user key holds a WinDir but no BootDir, so the load has to fetch BootDir from the setup
    // key. An ordinary load would store that fetched value, which the comparison of both hives
    // below would reveal.
    PutString(Machine, TestSetupKey, "BootDir", "D:\\");
    PutString(User, TestSettingsKey, "Logow.sys", "C:\\B\r\n");
    PutString(User, TestSettingsKey, "WinDir", "E:\\WIN");
    const std::string system = testing_support::ReadHostFile(machine.prefix() / "system.reg");
    const std::string user = testing_support::ReadHostFile(machine.prefix() / "user.reg");
    TZorvelin reader;
    reader.Init(SettingsLoad::ReadOnly);
    EXPECT_EQ(LiveDirs(reader.Logos[1]), Dirs{"C:\\B"});
    EXPECT_EQ(reader.BootDir, "D:\\");
    EXPECT_EQ(reader.WinDir, "E:\\WIN");
    EXPECT_EQ(reader.Logos[2].CurrentFile, "E:\\WIN\\Logos.sys");
    EXPECT_EQ(testing_support::ReadHostFile(machine.prefix() / "system.reg"), system);
    EXPECT_EQ(testing_support::ReadHostFile(machine.prefix() / "user.reg"), user);
}

TEST_F(SettingsTest, DirectoriesAreTakenAsStored) {
    PutString(Machine, TestSettingsKey, "BootDir", "C:\\BOOT");
    PutString(Machine, TestSettingsKey, "WinDir", "C:\\WIN\\");
    Load();
    EXPECT_EQ(logoSet.BootDir, "C:\\BOOT");
    EXPECT_EQ(logoSet.Logos[0].CurrentFile, "C:\\BOOTLogo.sys");
    EXPECT_EQ(logoSet.Logos[2].CurrentFile, "C:\\WIN\\\\Logos.sys");
}

TEST_F(SettingsTest, MachineKeyWinsAndTheUserKeyIsLeftAlone) {
    PutString(Machine, TestSettingsKey, "Logo.sys", "C:\\A\r\n");
    PutString(User, TestSettingsKey, "Logo.sys", "C:\\B\r\n");
    Load();
    EXPECT_EQ(LiveDirs(logoSet.Logos[0]), Dirs{"C:\\A"});
    logoSet.SaveSettings();
    EXPECT_EQ(GetString(User, TestSettingsKey, "Logo.sys"), "C:\\B\r\n");
    // With a machine key present the load fills in defaults there, so the user key does not gain a
    // BootDir.
    EXPECT_EQ(GetString(User, TestSettingsKey, "BootDir"), std::nullopt);
}

TEST_F(SettingsTest, UserOnlySettingsSurviveARunWithoutSaveAndMoveToTheMachineOnSave) {
    PutString(User, TestSettingsKey, "Logow.sys", "C:\\B\r\nC:\\C\r\n");
    PutString(User, TestSettingsKey, "Logo File Mask", "*.pic");
    Load();
    EXPECT_EQ(LiveDirs(logoSet.Logos[1]), (Dirs{"C:\\B", "C:\\C"}));
    EXPECT_EQ(logoSet.LogoFileMask, "*.pic");
    // Loading works on the user key in place: the list is untouched and the missing defaults are
    // added beside it. Only the save below moves everything to the machine key and then removes
    // the user key.
    EXPECT_EQ(GetString(User, TestSettingsKey, "Logow.sys"), "C:\\B\r\nC:\\C\r\n");
    EXPECT_EQ(GetString(User, TestSettingsKey, "BootDir"), "C:\\") << "defaults written at load";

    logoSet.SaveSettings();
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logow.sys"), "C:\\B\r\nC:\\C\r\n");
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo File Mask"), "*.pic");
    EXPECT_FALSE(HasKey(User, TestSettingsKey));
}

TEST_F(SettingsTest, UnchangedSaveLeavesTheHiveItsBytesAndItsTime) {
    Load();
    logoSet.RunAtStartup = true;
    logoSet.SaveSettings();
    const fs::path hive = machine.prefix() / "system.reg";
    // A modification time far in the past makes any rewrite of the hive visible, even one that
    // happens within the same second or produces the same bytes. The second element is the
    // modification time, which is the one compared below.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, hive.c_str(), longAgo, 0), 0);
    const std::string before = testing_support::ReadHostFile(hive);

    TZorvelin again;
    again.Init();
    again.SaveSettings();
    struct stat status {};
    ASSERT_EQ(stat(hive.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, longAgo[1].tv_sec);
    EXPECT_EQ(testing_support::ReadHostFile(hive), before);
}

// One stored value and the list it must load as. The name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct ListCase {
    const char* name;
    std::string stored;
    Dirs loaded;
};

class DirectoryListTest : public SettingsTest, public ::testing::WithParamInterface<ListCase> {};

// Every saved entry keeps its place, there or not; only empty entries, which can name no
// directory, are dropped.
TEST_P(DirectoryListTest, KeepsEverySavedEntryInItsPlaceAndSavesWithCrLf) {
    PutString(Machine, TestSettingsKey, "Logos.sys", GetParam().stored);
    Load();
    EXPECT_EQ(LiveDirs(logoSet.Logos[2]), GetParam().loaded);
    logoSet.SaveSettings();
    // The expected value is built from the loaded list, not from the stored text, because saving
    // normalises line breaks: "C:\A", a lone line feed and "c:\b" come back as two entries that
    // each end in CR LF. An empty list gives an empty string.
    std::string expected;
    for (const std::string& dir : GetParam().loaded)
        expected += dir + "\r\n";
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logos.sys"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryListTest,
    ::testing::Values(ListCase{"Empty", "", {}}, ListCase{"OneEmptyLine", "\r\n", {}},
                      ListCase{"KeepsMissing",
                               "C:\\A\r\nC:\\MISSING\r\nC:\\B\r\n",
                               {"C:\\A", "C:\\MISSING", "C:\\B"}},
                      ListCase{"DropsEmptyLines", "C:\\A\r\n\r\n\nC:\\B\r\n", {"C:\\A", "C:\\B"}},
                      ListCase{"LoneLineFeeds", "C:\\A\nc:\\b", {"C:\\A", "c:\\b"}},
                      ListCase{"NoTrailingBreak", "C:\\A\r\nC:\\C", {"C:\\A", "C:\\C"}},
                      ListCase{"KeepsWhatIsAFileNow",
                               "C:\\A\r\nC:\\A\\..\\Logo.sys\r\n",
                               {"C:\\A", "C:\\A\\..\\Logo.sys"}},
                      ListCase{"UnmappedDrive", "Q:\\PICS\r\nC:\\A\r\n", {"Q:\\PICS", "C:\\A"}}),
    [](const auto& info) { return std::string(info.param.name); });

// None of these directories exists, so it is the limit alone that shortens the list: D0 to D31
// stay in order, and D32 to D39 are dropped.
TEST_F(SettingsTest, ListOfFortyDirectoriesLoadsTheFirst32) {
    std::string stored;
    Dirs first32;
    for (int i = 0; i < 40; ++i) {
        const std::string dir = "C:\\D" + std::to_string(i);
        stored += dir + "\r\n";
        if (i < 32)
            first32.push_back(dir);
    }
    PutString(Machine, TestSettingsKey, "Logo.sys", stored);
    Load();
    EXPECT_EQ(LiveDirs(logoSet.Logos[0]), first32);
}

// A drive that is away for one run (its dosdevices link removed) keeps its directories through
// the load and the save of that run, and has them all back when it returns.
TEST_F(SettingsTest, DirectoriesOfADriveThatIsAwaySurviveARunAndASave) {
    const fs::path driveD = machine.prefix() / "drive_d";
    fs::create_directories(driveD / "PICS");
    const fs::path link = machine.prefix() / "dosdevices" / "d:";
    // Only the link comes and goes; the directory behind it stays on the disk. Calls must
    // alternate, since creating a link that already exists throws. The reset makes the next load
    // see the drive as it is now.
    const auto mountD = [&](bool mounted) {
        if (mounted)
            fs::create_directory_symlink(driveD, link);
        else
            fs::remove(link);
        platform::ResetMachine();
    };
    mountD(true);
    const std::string list = "C:\\A\r\nD:\\PICS\r\nC:\\B\r\n";
    PutString(Machine, TestSettingsKey, "Logo.sys", list);
    Load();
    logoSet.SaveSettings();

    mountD(false);
    TZorvelin away;
    away.Init();
    EXPECT_EQ(LiveDirs(away.Logos[0]), (Dirs{"C:\\A", "D:\\PICS", "C:\\B"}));
    // This save is the critical step: had the load dropped D:\PICS as unreachable, the shortened
    // list would now replace the stored one for good.
    away.SaveSettings();

    mountD(true);
    TZorvelin back;
    back.Init();
    EXPECT_EQ(LiveDirs(back.Logos[0]), (Dirs{"C:\\A", "D:\\PICS", "C:\\B"}));
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo.sys"), list);
}

TEST_F(SettingsTest, HugeListValueLoadsNoMoreThanTheListHolds) {
    // The same directory is repeated on purpose: the count reaches MaxDirs only because duplicates
    // are neither merged nor skipped.
    std::string stored;
    for (int i = 0; i < 100'000; ++i)
        stored += "C:\\B\r\n";
    PutString(Machine, TestSettingsKey, "Logo.sys", stored);
    Load();
    EXPECT_EQ(logoSet.Logos[0].DirCount, MaxDirs);
}

TEST_F(SettingsTest, LongMaskIsCutTo255Characters) {
    for (std::size_t length : {300u, 10'000u}) {
        // The suffix is 6 characters long, so the mask has exactly the wanted length. At 300
        // characters the first 294 are x, so the cut at 255 removes the whole "*.bmp" part: it
        // goes by count and pays no regard to commas.
        const std::string mask = std::string(length - 6, 'x') + ",*.bmp";
        PutString(Machine, TestSettingsKey, "Logo File Mask", mask);
        TZorvelin fresh;
        fresh.Init();
        EXPECT_EQ(fresh.LogoFileMask, mask.substr(0, 255));
        fresh.SaveSettings();
        EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo File Mask"), mask.substr(0, 255));
    }
}

TEST_F(SettingsTest, ValueOfAnotherTypeEndsTheLoadWithItsName) {
    {
        // The hive is written by hand to give the list value a dword type where a string belongs.
        // The enclosing block closes the stream, so the text is on disk before the load reads it,
        // and binary mode keeps the CR LF breaks as written.
        std::ofstream hive(machine.prefix() / "system.reg", std::ios::binary);
        hive << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Taldrin\\Zorvelin]\r\n"
                "\"Logo.sys\"=dword:00000005\r\n";
    }
    try {
        Load();
        // Reached only if Init accepts the value. The error has to leave Init and name the
        // offending value, not be replaced by an empty list.
        FAIL() << "the load went through";
    } catch (const platform::PlatformError& error) {
        EXPECT_STREQ(error.what(), "Invalid data type for 'Logo.sys'");
    }
}

} // namespace

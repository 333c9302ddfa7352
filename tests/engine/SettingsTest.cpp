#include <fstream>

#include "LogoSetFixture.h"
#include "support/RegistryHelpers.h"
#include "platform/PlatformError.h"

namespace {

using platform::RootKey;
using Dirs = std::vector<std::string>;
constexpr RootKey Machine = RootKey::HKEY_LOCAL_MACHINE;
constexpr RootKey User = RootKey::HKEY_CURRENT_USER;

// Settings are arranged in the registry first, then loaded into a fresh logo set.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* dir : {"A", "B", "C"})
            machine.makeDir(dir);
    }
    TZorvelin& Load() {
        logoSet.Init();
        return logoSet;
    }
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

    logoSet.SaveSettings();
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
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "BootDir"), "D:\\");
    EXPECT_EQ(GetString(Machine, TestSetupKey, "BootDir"), "D:\\") << "Setup is only read";
    EXPECT_EQ(logoSet.Logos[0].CurrentFile, "D:\\Logo.sys");
    EXPECT_EQ(logoSet.Logos[1].CurrentFile, "E:\\WINDOWS\\Logow.sys");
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
    EXPECT_EQ(GetString(User, TestSettingsKey, "BootDir"), std::nullopt);
}

TEST_F(SettingsTest, UserOnlySettingsSurviveARunWithoutSaveAndMoveToTheMachineOnSave) {
    PutString(User, TestSettingsKey, "Logow.sys", "C:\\B\r\nC:\\C\r\n");
    PutString(User, TestSettingsKey, "Logo File Mask", "*.pic");
    Load();
    EXPECT_EQ(LiveDirs(logoSet.Logos[1]), (Dirs{"C:\\B", "C:\\C"}));
    EXPECT_EQ(logoSet.LogoFileMask, "*.pic");
    EXPECT_EQ(GetString(User, TestSettingsKey, "Logow.sys"), "C:\\B\r\nC:\\C\r\n");
    EXPECT_EQ(GetString(User, TestSettingsKey, "BootDir"), "C:\\") << "defaults written at load";

    logoSet.SaveSettings();
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logow.sys"), "C:\\B\r\nC:\\C\r\n");
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logo File Mask"), "*.pic");
    EXPECT_FALSE(HasKey(User, TestSettingsKey));
}

struct ListCase {
    const char* name;
    std::string stored;
    Dirs loaded;
};

class DirectoryListTest : public SettingsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DirectoryListTest, LoadsUpToTheFirstRejectedEntryAndSavesWithCrLf) {
    PutString(Machine, TestSettingsKey, "Logos.sys", GetParam().stored);
    Load();
    EXPECT_EQ(LiveDirs(logoSet.Logos[2]), GetParam().loaded);
    logoSet.SaveSettings();
    std::string expected;
    for (const std::string& dir : GetParam().loaded)
        expected += dir + "\r\n";
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Logos.sys"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryListTest,
    ::testing::Values(ListCase{"Empty", "", {}}, ListCase{"OneEmptyLine", "\r\n", {}},
                      ListCase{"StopsAtMissing", "C:\\A\r\nC:\\MISSING\r\nC:\\B\r\n", {"C:\\A"}},
                      ListCase{"StopsAtEmptyLine", "C:\\A\r\n\r\nC:\\B\r\n", {"C:\\A"}},
                      ListCase{"LoneLineFeeds", "C:\\A\nc:\\b", {"C:\\A", "c:\\b"}},
                      ListCase{"NoTrailingBreak", "C:\\A\r\nC:\\C", {"C:\\A", "C:\\C"}},
                      ListCase{"AFileIsNoDirectory", "C:\\A\r\nC:\\A\\..\\Logo.sys\r\n", {"C:\\A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ListOfFortyDirectoriesLoadsTheFirst32) {
    std::string stored;
    for (int i = 0; i < 40; ++i)
        stored += "C:\\A\r\n";
    PutString(Machine, TestSettingsKey, "Logo.sys", stored);
    Load();
    EXPECT_EQ(logoSet.Logos[0].DirCount, MaxDirs);
}

TEST_F(SettingsTest, HugeListValueLoadsNoMoreThanTheListHolds) {
    std::string stored;
    for (int i = 0; i < 100'000; ++i)
        stored += "C:\\B\r\n";
    PutString(Machine, TestSettingsKey, "Logo.sys", stored);
    Load();
    EXPECT_EQ(logoSet.Logos[0].DirCount, MaxDirs);
}

TEST_F(SettingsTest, LongMaskIsCutTo255Characters) {
    for (std::size_t length : {300u, 10'000u}) {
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
        std::ofstream hive(machine.prefix() / "system.reg", std::ios::binary);
        hive << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Taldrin\\Zorvelin]\r\n"
                "\"Logo.sys\"=dword:00000005\r\n";
    }
    try {
        Load();
        FAIL() << "the load went through";
    } catch (const platform::PlatformError& error) {
        EXPECT_STREQ(error.what(), "Invalid data type for 'Logo.sys'");
    }
}

} // namespace

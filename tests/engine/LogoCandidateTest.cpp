/*
 * Checks the rule that decides from a name and a size alone whether a file can be a logo, and the
 * reading of the saved mask list that feeds it. The rule is tested as a plain object against a
 * table of names. The saved list is read from registry hives on a temporary machine, then compared
 * with what a full Init of the engine loads from the same hives, so the two ways of reading cannot
 * drift apart.
 */
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/LogoCandidate.h"
#include "engine/Zorvelin_Main.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using platform::RootKey;

struct CandidateCase {
    const char* name;
    std::uint64_t size;
    bool accepted;
};

TEST(LogoCandidateRuleTest, ANameMatchingOneMaskWithASizeInTheWindowIsACandidate) {
    // Commas and blanks both separate masks, and the quotes are removed. The mask "*." takes names
    // without an extension, such as README.
    const LogoCandidateRule rule("*.bmp, \"logo?.sys\" *.");
    // The question mark stands for one character, so logo12.sys fails. Names with a trailing dot
    // or blank, a colon or a control character are refused although "*.bmp" could cover some of
    // them.
    const CandidateCase cases[] = {
        {"boot.bmp", LogoMinSize, true},
        {"BOOT.BMP", LogoMaxSize - 1, true},
        {"logo1.sys", 129078, true},
        {"README", 129078, true},
        {"boot.bmp", LogoMinSize - 1, false},
        {"boot.bmp", LogoMaxSize, false},
        {"boot.bmp", 0, false},
        {"logo12.sys", 129078, false},
        {"boot.png", 129078, false},
        {"boot.bmp.", 129078, false},
        {"boot .bmp ", 129078, false},
        {"a:b.bmp", 129078, false},
        {"tab\t.bmp", 129078, false},
        {"", 129078, false},
    };
    for (const CandidateCase& c : cases)
        EXPECT_EQ(rule.Accepts(c.name, c.size), c.accepted) << '"' << c.name << "\" " << c.size;
    EXPECT_EQ(rule.Masks(), (std::vector<std::string>{"*.bmp", "logo?.sys", "*."}));
}

TEST(LogoCandidateRuleTest, AnEmptyMaskListTakesNothing) {
    EXPECT_FALSE(LogoCandidateRule("").Accepts("boot.bmp", LogoMinSize));
    EXPECT_FALSE(LogoCandidateRule(" , ").Accepts("boot.bmp", LogoMinSize));
}

// The saved mask list is the one a load of the settings would use, and reading it changes
// nothing in the registry.
class SavedLogoFileMaskTest : public ::testing::Test {
  protected:
    std::string HiveFiles() const {
        std::string files;
        for (const char* hive : {"system.reg", "user.reg"}) {
            // A missing hive is recorded as "(none)", so a read that creates the file counts as a
            // change too.
            const fs::path path = machine.prefix() / hive;
            files += std::string(hive) + "=" +
                     (fs::exists(path) ? testing_support::ReadHostFile(path) : "(none)") + "\n";
        }
        return files;
    }
    void ExpectTheLoadsMask() {
        const std::string before = HiveFiles();
        const std::string saved = SavedLogoFileMask();
        // The comparison stands before Init, so it judges only the reading of the mask and not the
        // full load.
        EXPECT_EQ(HiveFiles(), before) << "the registry was changed";
        TZorvelin logoSet;
        logoSet.Init();
        EXPECT_EQ(saved, logoSet.LogoFileMask);
    }

    testing_support::TempMachine machine;
};

TEST_F(SavedLogoFileMaskTest, WithoutSettingsTheDefault) {
    EXPECT_EQ(SavedLogoFileMask(), "*.bmp,*.sys");
    ExpectTheLoadsMask();
}

TEST_F(SavedLogoFileMaskTest, TheMachinesSettings) {
    PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo File Mask", "*.pic");
    // Both keys hold a mask, and the one of the machine wins.
    PutString(RootKey::HKEY_CURRENT_USER, TestSettingsKey, "Logo File Mask", "*.usr");
    EXPECT_EQ(SavedLogoFileMask(), "*.pic");
    ExpectTheLoadsMask();
}

TEST_F(SavedLogoFileMaskTest, TheUsersSettingsWhenTheMachineHasNone) {
    PutString(RootKey::HKEY_CURRENT_USER, TestSettingsKey, "Logo File Mask", "*.usr");
    EXPECT_EQ(SavedLogoFileMask(), "*.usr");
    ExpectTheLoadsMask();
}

TEST_F(SavedLogoFileMaskTest, TheDefaultWhenTheSettingsLackAMask) {
    // Any value makes the settings key of the machine exist, here without a mask in it.
    PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "BootDir", "C:\\");
    EXPECT_EQ(SavedLogoFileMask(), "*.bmp,*.sys");
    ExpectTheLoadsMask();
}

TEST_F(SavedLogoFileMaskTest, ALongMaskListIsCutAsTheSettingsCutIt) {
    // The list has 306 characters, and the cut falls inside the second mask without regard to
    // where a mask ends.
    const std::string mask = "*.bmp," + std::string(300, 'x');
    PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo File Mask", mask);
    EXPECT_EQ(SavedLogoFileMask(), mask.substr(0, MaxMaskLength));
    ExpectTheLoadsMask();
}

} // namespace

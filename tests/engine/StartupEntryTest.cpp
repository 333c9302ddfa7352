#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "LogoSetFixture.h"
#include "engine/StartupEntry.h"
#include "platform/PlatformError.h"
#include "registry/RegistryTestSupport.h"
#include "support/RegistryHelpers.h"

namespace {

namespace fs = std::filesystem;
using platform::RootKey;
constexpr RootKey Machine = RootKey::HKEY_LOCAL_MACHINE;
using Checks = std::array<bool, SlotCount>;

struct EntryCase {
    const char* name;
    std::string text;
    Checks checks;
};

class ReadStartupEntryTest : public ::testing::TestWithParam<EntryCase> {
  protected:
    testing_support::TempMachine machine;
};

TEST_P(ReadStartupEntryTest, EntryExistsAndItsItemsChooseTheSlots) {
    PutString(Machine, TestRunKey, "Zorvelin", GetParam().text);
    TZorvelin logoSet;
    logoSet.Init();
    EXPECT_TRUE(logoSet.RunAtStartup);
    EXPECT_EQ(logoSet.StartupChecks, GetParam().checks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStartupEntryTest,
    ::testing::Values(
        EntryCase{"EmptyText", "", {false, false, false}},
        EntryCase{"SilentOnly", "C:\\Tools\\Zorvelin.exe -n", {false, false, false}},
        EntryCase{"FirstAndLast", "C:\\Tools\\Zorvelin.exe -n -l -s", {true, false, true}},
        EntryCase{"OnlySecondCharacterCounts", "C:\\Z.exe -L /w xs", {true, true, true}},
        EntryCase{"CommasSeparate", "C:\\Tools\\Zorvelin.exe,-n,-w", {false, true, false}},
        EntryCase{"FirstItemIsNeverLookedAt", "-l", {false, false, false}},
        EntryCase{"UnquotedPathWithSpace",
                  "C:\\Program Files\\Zorvelin\\Zorvelin.exe -n -w",
                  {false, true, false}},
        EntryCase{"UnquotedPathPieceLooksLikeASwitch",
                  "C:\\Old Slides\\Zorvelin.exe -n",
                  {true, false, false}},
        EntryCase{
            "QuotedPathIsOneItem", "\"C:\\Old Slides\\Zorvelin.exe\" -n -w", {false, true, false}},
        EntryCase{"EmptyAndShortItems", "C:\\Z.exe,,l, s", {false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

class StartupEntryTest : public LogoSetFixture {};

TEST_F(StartupEntryTest, NoEntryMeansNoStartupAndNoSlots) {
    EXPECT_FALSE(logoSet.RunAtStartup);
    EXPECT_EQ(logoSet.StartupChecks, (Checks{false, false, false}));
}

TEST_F(StartupEntryTest, EntryIsNeverReadFromAnotherKeyWhenTheRunKeyIsMissing) {
    PutString(Machine, TestSettingsKey, "Zorvelin", "C:\\Z.exe -n -l");
    TZorvelin fresh;
    fresh.Init();
    EXPECT_FALSE(fresh.RunAtStartup);
    EXPECT_EQ(fresh.StartupChecks, (Checks{false, false, false}));
}

TEST_F(StartupEntryTest, EntryOfAnotherTypeSetsStartupThenEndsTheLoad) {
    {
        std::ofstream hive(machine.prefix() / "system.reg", std::ios::binary);
        hive << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
                "CurrentVersion\\Run]\r\n\"Zorvelin\"=hex:01,02\r\n";
    }
    TZorvelin fresh;
    try {
        fresh.Init();
        FAIL() << "the load went through";
    } catch (const platform::PlatformError& error) {
        EXPECT_STREQ(error.what(), "Invalid data type for 'Zorvelin'");
    }
    EXPECT_TRUE(fresh.RunAtStartup);
}

TEST_F(StartupEntryTest, SaveWritesTheProgramSilentSwitchAndChosenSlotsInOrder) {
    const std::string program = platform::ParamStr(0);
    ASSERT_FALSE(program.empty());
    logoSet.RunAtStartup = true;
    logoSet.SaveSettings();
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), StartupCommand(program, logoSet));

    logoSet.StartupChecks = {true, true, true};
    logoSet.SaveSettings();
    const std::optional<std::string> all = GetString(Machine, TestRunKey, "Zorvelin");
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->ends_with(" -n -l -w -s")) << *all;

    TZorvelin reloaded;
    reloaded.Init();
    EXPECT_TRUE(reloaded.RunAtStartup);
    EXPECT_EQ(reloaded.StartupChecks, (Checks{true, true, true}));
}

TEST_F(StartupEntryTest, SaveWithoutStartupRemovesTheEntry) {
    logoSet.SaveSettings();
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), std::nullopt);
    PutString(Machine, TestRunKey, "Zorvelin", "C:\\Z.exe -n");
    PutString(Machine, TestRunKey, "Other", "C:\\other.exe");
    logoSet.SaveSettings();
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), std::nullopt);
    EXPECT_EQ(GetString(Machine, TestRunKey, "Other"), "C:\\other.exe");
}

// When the Run key cannot be made, the entry must not land in the key that was current before,
// the settings key. A file size limit makes the hive unable to grow by a Run key, while a shorter
// text in place of a long one would still fit.
TEST_F(StartupEntryTest, EntryNeverGoesIntoTheSettingsKeyWhenTheRunKeyCannotBeMade) {
    logoSet.SaveSettings();
    const std::string stale(4000, 'x');
    PutString(Machine, TestSettingsKey, "Zorvelin", stale);
    const fs::path hive = machine.prefix() / "system.reg";
    const auto size = static_cast<rlim_t>(fs::file_size(hive));
    logoSet.RunAtStartup = true;
    EXPECT_EQ(registry_testing::ExitStatusOfChild([&] {
                  signal(SIGXFSZ, SIG_IGN);
                  const rlimit limit{size, size};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  const std::string message =
                      registry_testing::MessageOf([&] { logoSet.SaveSettings(); });
                  return message.starts_with("Failed to set data for 'Zorvelin' (") ? 0 : 1;
              }),
              0);
    EXPECT_EQ(GetString(Machine, TestSettingsKey, "Zorvelin"), stale);
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), std::nullopt);
}

struct CommandCase {
    const char* name;
    std::string program;
    Checks checks;
    std::string command;
};

class StartupCommandTest : public LogoSetFixture,
                           public ::testing::WithParamInterface<CommandCase> {};

TEST_P(StartupCommandTest, ReadsBackAsTheSameProgramAndSwitches) {
    logoSet.StartupChecks = GetParam().checks;
    const std::string command = StartupCommand(GetParam().program, logoSet);
    EXPECT_EQ(command, GetParam().command);

    PutString(Machine, TestRunKey, "Zorvelin", command);
    TZorvelin reloaded;
    reloaded.Init();
    EXPECT_EQ(reloaded.StartupChecks, GetParam().checks);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupCommandTest,
                         ::testing::Values(CommandCase{"PlainPath",
                                                       "C:\\Tools\\Zorvelin.exe",
                                                       {true, false, true},
                                                       "C:\\Tools\\Zorvelin.exe -n -l -s"},
                                           CommandCase{"NoSlot",
                                                       "Z:\\usr\\local\\bin\\zorvelin",
                                                       {false, false, false},
                                                       "Z:\\usr\\local\\bin\\zorvelin -n"},
                                           CommandCase{"PathWithSpace",
                                                       "C:\\Old Slides\\Zorvelin.exe",
                                                       {false, true, false},
                                                       "\"C:\\Old Slides\\Zorvelin.exe\" -n -w"},
                                           CommandCase{"PathWithComma",
                                                       "C:\\a,b\\Zorvelin.exe",
                                                       {false, false, false},
                                                       "\"C:\\a,b\\Zorvelin.exe\" -n"},
                                           CommandCase{"PathWithQuote",
                                                       "C:\\say \"x\"\\z",
                                                       {false, false, true},
                                                       "\"C:\\say \"\"x\"\"\\z\" -n -s"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

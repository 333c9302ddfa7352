#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "LogoSetFixture.h"
#include "base/Sha256.h"
#include "engine/Autostart.h"
#include "engine/StartupEntry.h"
#include "platform/error/PlatformError.h"
#include "platform/machine/Prefix.h"
#include "support/DesktopEntrySupport.h"
#include "support/PlatformTestSupport.h"
#include "support/RegistryHelpers.h"
#include "support/RegistryTestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::RootKey;
constexpr RootKey Machine = RootKey::HKEY_LOCAL_MACHINE;
using Checks = std::array<bool, SlotCount>;

struct EntryCase {
    const char* name;
    std::string text;
    // Slots stand in the order of the switch letters l, w, s, so {true, false, true} is what "-l
    // -s" selects.
    Checks checks;
};

class ReadStartupEntryTest : public ::testing::TestWithParam<EntryCase> {
  protected:
    testing_support::TempMachine machine;
};

// The text is stored before Init because Init does the reading. RunAtStartup must be true in every
// case, even for an empty text: it follows from the value being there, not from what it says.
TEST_P(ReadStartupEntryTest, EntryExistsAndItsItemsChooseTheSlots) {
    PutString(Machine, TestRunKey, "Zorvelin", GetParam().text);
    TZorvelin logoSet;
    logoSet.Init();
    EXPECT_TRUE(logoSet.RunAtStartup);
    EXPECT_EQ(logoSet.StartupChecks, GetParam().checks);
}

// The text is cut at commas and blanks, the first item is skipped, and the second character of
// each later item picks a slot, with L as good as l. So "C:\Old Slides\Zorvelin.exe -n" gives
// C:\Old, Slides\Zorvelin.exe and -n, and the l of Slides selects the first slot.
// Files\Zorvelin\Zorvelin.exe has an i in that place and selects nothing. In the last case the
// items after the path are an empty one, l and s, none of which has a second character.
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

// The settings key gets a value of the same name with a slot switch, so a read that fell back to
// that key would turn on both RunAtStartup and the first slot.
TEST_F(StartupEntryTest, EntryIsNeverReadFromAnotherKeyWhenTheRunKeyIsMissing) {
    PutString(Machine, TestSettingsKey, "Zorvelin", "C:\\Z.exe -n -l");
    TZorvelin fresh;
    fresh.Init();
    EXPECT_FALSE(fresh.RunAtStartup);
    EXPECT_EQ(fresh.StartupChecks, (Checks{false, false, false}));
}

TEST_F(StartupEntryTest, EntryOfAnotherTypeSetsStartupThenEndsTheLoad) {
    {
        // The hive is written as raw text to give the value a binary type. The inner block closes
        // the stream, so the text is on disk before Init reads it.
        std::ofstream hive(machine.prefix() / "system.reg", std::ios::binary);
        hive << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\"
                "CurrentVersion\\Run]\r\n\"Zorvelin\"=hex:01,02\r\n";
    }
    TZorvelin fresh;
    try {
        fresh.Init();
        // FAIL leaves the test body at once, so the last check runs only after the expected
        // exception.
        FAIL() << "the load went through";
    } catch (const platform::PlatformError& error) {
        EXPECT_STREQ(error.what(), "Invalid data type for 'Zorvelin'");
    }
    // The flag is set once the value is found, before its data is read, and the exception does not
    // take it back.
    EXPECT_TRUE(fresh.RunAtStartup);
}

TEST_F(StartupEntryTest, SaveWritesTheProgramSilentSwitchAndChosenSlotsInOrder) {
    const std::string program = platform::ParamStr(0);
    // An empty program path would make the comparison with StartupCommand say little, so the test
    // stops here.
    ASSERT_FALSE(program.empty());
    logoSet.RunAtStartup = true;
    logoSet.SaveSettings();
    // Both sides come from the code under test here; the literal switches checked after the next
    // save pin down the actual text.
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), StartupCommand(program, logoSet));

    logoSet.StartupChecks = {true, true, true};
    logoSet.SaveSettings();
    const std::optional<std::string> all = GetString(Machine, TestRunKey, "Zorvelin");
    // The optional is dereferenced next, which is only allowed when it holds a value.
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->ends_with(" -n -l -w -s")) << *all;

    TZorvelin reloaded;
    reloaded.Init();
    EXPECT_TRUE(reloaded.RunAtStartup);
    EXPECT_EQ(reloaded.StartupChecks, (Checks{true, true, true}));
}

TEST_F(StartupEntryTest, SaveWithoutStartupRemovesTheEntry) {
    // With no entry stored yet, this save has nothing to remove and must still succeed.
    logoSet.SaveSettings();
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), std::nullopt);
    PutString(Machine, TestRunKey, "Zorvelin", "C:\\Z.exe -n");
    // A neighbour in the same key shows that the save deletes its own value and not the whole Run
    // key.
    PutString(Machine, TestRunKey, "Other", "C:\\other.exe");
    logoSet.SaveSettings();
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), std::nullopt);
    EXPECT_EQ(GetString(Machine, TestRunKey, "Other"), "C:\\other.exe");
}

// When the Run key cannot be made, the entry must not land in the key that was current before,
// the settings key. A file size limit makes the hive unable to grow by a Run key, while a shorter
// text in place of a long one would still fit.
TEST_F(StartupEntryTest, EntryNeverGoesIntoTheSettingsKeyWhenTheRunKeyCannotBeMade) {
    // This save puts the ordinary settings into the hive, so the size measured below already
    // includes them and the later save needs extra room only for the startup entry.
    logoSet.SaveSettings();
    const std::string stale(4000, 'x');
    PutString(Machine, TestSettingsKey, "Zorvelin", stale);
    const fs::path hive = machine.prefix() / "system.reg";
    // Taken after the long text is stored, so the limit equals the hive's present size: replacing
    // 4000 characters with a short command would fit, adding a key would not.
    const auto size = static_cast<rlim_t>(fs::file_size(hive));
    logoSet.RunAtStartup = true;
    // The limit and the signal setting apply to the whole process, and a lowered hard limit cannot
    // normally be raised again, so they are confined to a child. Its exit status, 0 for the
    // expected message and 1 otherwise, carries the verdict back.
    EXPECT_EQ(registry_testing::ExitStatusOfChild([&] {
                  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail
                  // with an error that SaveSettings can report.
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

// LogoSetFixture is already a test class, so the parameter comes through WithParamInterface;
// TestWithParam would add a second ::testing::Test base.
class StartupCommandTest : public LogoSetFixture,
                           public ::testing::WithParamInterface<CommandCase> {};

// The exact text is checked first, then the same text is loaded through Init. Quoting matters for
// the second step: without it, the blank in C:\Old Slides would split the path and its second
// piece would select the first slot.
TEST_P(StartupCommandTest, ReadsBackAsTheSameProgramAndSwitches) {
    logoSet.StartupChecks = GetParam().checks;
    const std::string command = StartupCommand(GetParam().program, logoSet);
    EXPECT_EQ(command, GetParam().command);

    PutString(Machine, TestRunKey, "Zorvelin", command);
    TZorvelin reloaded;
    reloaded.Init();
    EXPECT_EQ(reloaded.StartupChecks, GetParam().checks);
}

// A path with a blank, comma or quote is put in quotes, and a quote inside it is doubled: C:\say
// "x"\z becomes "C:\say ""x""\z". The silent switch -n is there even when no slot is chosen.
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

// The message of the platform error that the operation raises, or "no error".
std::string PlatformMessageOf(const std::function<void()>& operation) {
    // Only PlatformError becomes text. Another kind of exception passes through to the caller, so
    // it cannot be mistaken for an expected message.
    try {
        operation();
    } catch (const platform::PlatformError& error) {
        return error.what();
    }
    return "no error";
}

// The host's autostart entry of the machine, which a save keeps in line with the Run entry.
class HostStartupEntryTest : public LogoSetFixture {
  protected:
    fs::path EntryFile() const { return AutostartEntryFile(machine.prefix()); }
    static std::string Program() { return platform::ProgramFile().string(); }
    // The Exec line for a machine in a temporary prefix, whose path needs no quotes.
    std::string ExecLine(std::string_view switches) const {
        return "\nExec=env ZORVELIN_PREFIX=" + machine.prefix().string() + " " + Program() + " -n" +
               std::string(switches) + "\n";
    }
    std::string EntryText() const { return testing_support::ReadHostFile(EntryFile()); }
};

TEST_F(HostStartupEntryTest, SaveWritesTheEntryWithTheSameSwitchesAndRemovesItWithout) {
    logoSet.SaveSettings();
    EXPECT_FALSE(fs::exists(EntryFile()));

    logoSet.RunAtStartup = true;
    logoSet.StartupChecks = {true, false, true};
    logoSet.SaveSettings();
    EXPECT_EQ(EntryFile().parent_path(), machine.hostConfig() / "autostart");
    EXPECT_NE(EntryText().find(ExecLine(" -l -s")), std::string::npos) << EntryText();

    // The second save meets an entry from the first and must replace its switches, not add to
    // them.
    logoSet.StartupChecks = {false, true, false};
    logoSet.SaveSettings();
    EXPECT_NE(EntryText().find(ExecLine(" -w")), std::string::npos) << EntryText();

    logoSet.RunAtStartup = false;
    logoSet.SaveSettings();
    EXPECT_FALSE(fs::exists(EntryFile()));
    EXPECT_EQ(GetString(Machine, TestRunKey, "Zorvelin"), std::nullopt);
}

struct HostProgramCase {
    const char* name;
    // Relative to the test's own prefix, also when the entry is for the default prefix.
    std::string directory;
    bool defaultPrefix;
};

// The entry, launched as a desktop launches it, runs exactly the program with its switches and
// the machine's prefix, whatever characters the program's path and the prefix hold.
class HostStartupEntryLaunchTest : public HostStartupEntryTest,
                                   public ::testing::WithParamInterface<HostProgramCase> {
  protected:
    void TearDown() override {
        // The program file set by a test body outlives the test object, so it is cleared here;
        // otherwise Program() in later tests could name a file of this test.
        platform::SetProgramFile({});
        HostStartupEntryTest::TearDown();
    }

    // The prefix the entry is for: the test's own, or the default one under a data home.
    fs::path UsePrefix() {
        if (!GetParam().defaultPrefix)
            return machine.prefix();
        const fs::path dataHome = machine.prefix() / "data home";
        // The prefix counts as the default one because it is the zorvelin directory under
        // XDG_DATA_HOME, so both variables must agree. They are set before ResetMachine, so that
        // the next TZorvelin works with the new prefix.
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        setenv("ZORVELIN_PREFIX", (dataHome / "zorvelin").c_str(), 1);
        platform::ResetMachine();
        return dataHome / "zorvelin";
    }

    static std::string ExecOf(const std::string& entry) {
        // Six is the length of "\nExec=", so start is the first character of the command. The text
        // must hold an Exec line that is not its first line. Escapes stay as written, for the
        // launcher to undo.
        const auto start = entry.find("\nExec=") + 6;
        return entry.substr(start, entry.find('\n', start) - start);
    }
};

TEST_P(HostStartupEntryLaunchTest, RunsTheProgramWithItsSwitches) {
    const fs::path prefix = UsePrefix();
    const fs::path program = machine.prefix() / GetParam().directory / "zorvelin";
    const fs::path record = machine.prefix() / "record";
    platform_test::MakeRecordingProgram(program, record);
    platform::SetProgramFile(program);
    TZorvelin saved;
    saved.Init();
    saved.RunAtStartup = true;
    saved.StartupChecks = {true, false, true};
    saved.SaveSettings();

    const fs::path file = AutostartEntryFile(prefix);
    const std::string entry = testing_support::ReadHostFile(file);
    {
        // The desktop session knows nothing of the test's machine.
        platform_test::ScopedEnvironment session("ZORVELIN_PREFIX", nullptr);
        ASSERT_EQ(platform_test::LaunchDesktopExec(ExecOf(entry)), 0) << entry;
    }
    std::vector<std::string> expected = {program.string(), "-n", "-l", "-s"};
    if (!GetParam().defaultPrefix)
        expected.push_back("ZORVELIN_PREFIX=" + prefix.string());
    EXPECT_EQ(platform_test::RecordedItems(record), expected) << entry;
    if (const std::optional<std::string> report = platform_test::DesktopFileValidateReport(file)) {
        EXPECT_EQ(*report, "") << entry;
    }
}

// The directories hold characters that mean something to the Exec syntax, to a shell or to env.
// For example, %u is a field code there, so a literal percent sign has to be escaped to reach the
// program unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostStartupEntryLaunchTest,
    ::testing::Values(HostProgramCase{"Plain", "bin", false},
                      HostProgramCase{"PlainDefaultPrefix", "bin", true},
                      // env takes an operand with "=" for an assignment (exit status 127).
                      HostProgramCase{"Equals", "opt/a=b", false},
                      HostProgramCase{"EqualsDefaultPrefix", "opt/a=b", true},
                      HostProgramCase{"EqualsAndBlank", "opt/x= y", false},
                      HostProgramCase{"Reserved", "opt/o'dd \"dir\" $HOME `x` \\ %u", false},
                      HostProgramCase{"ReservedDefaultPrefix", "opt/a;b&c|d<e>f(g)h*?#~", true},
                      HostProgramCase{"Unicode", "opt/caf\xc3\xa9 \xe2\x82\xac", false},
                      HostProgramCase{"Newline", "opt/two\nlines\tand tab", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A prefix whose path is not UTF-8 has no form in a desktop entry: the save names the path, after
// the hives are saved, and writes no entry.
TEST_F(HostStartupEntryTest, PrefixThatIsNotUtf8IsReportedAndNoEntryIsWritten) {
    const fs::path other = machine.prefix() / "caf\xe9";
    setenv("ZORVELIN_PREFIX", other.c_str(), 1);
    platform::ResetMachine();
    TZorvelin latin1;
    latin1.Init();
    latin1.RunAtStartup = true;
    EXPECT_EQ(PlatformMessageOf([&] { latin1.SaveSettings(); }),
              "The startup entry cannot name ZORVELIN_PREFIX=" + other.string() +
                  ": the text of a desktop entry must be UTF-8, and this is not.");
    EXPECT_FALSE(fs::exists(AutostartEntryFile(other)));
    EXPECT_TRUE(fs::exists(other / "system.reg"));
}

TEST_F(HostStartupEntryTest, TwoPrefixesKeepTwoEntries) {
    logoSet.RunAtStartup = true;
    logoSet.SaveSettings();
    const fs::path first = EntryFile();

    const fs::path other = machine.prefix() / "other machine";
    setenv("ZORVELIN_PREFIX", other.c_str(), 1);
    platform::ResetMachine();
    TZorvelin second;
    second.Init();
    second.RunAtStartup = true;
    second.StartupChecks = {false, false, true};
    second.SaveSettings();
    const fs::path secondFile = AutostartEntryFile(other);

    EXPECT_NE(first, secondFile);
    EXPECT_NE(testing_support::ReadHostFile(first).find(ExecLine("")), std::string::npos);
    EXPECT_NE(testing_support::ReadHostFile(secondFile)
                  .find("\nExec=env \"ZORVELIN_PREFIX=" + other.string() + "\" " + Program() +
                        " -n -s\n"),
              std::string::npos)
        << testing_support::ReadHostFile(secondFile);
}

// What an earlier version left for a prefix: an entry under a name of eight hexadecimal digits,
// whose command names the prefix as `prefixName` does.
struct FormerEntryCase {
    const char* name;
    const char* prefixName; // "" for the machine's own path, else a name below it
    bool linkToMachine;     // that name is a link to the machine's prefix
    bool ours;              // so the entry is this machine's
};

class FormerEntryTest : public HostStartupEntryTest,
                        public ::testing::WithParamInterface<FormerEntryCase> {
  protected:
    fs::path Directory() const { return machine.hostConfig() / "autostart"; }
    fs::path FormerFile() const { return Directory() / "zorvelin-0badcafe.desktop"; }

    void WriteFormerEntry() const {
        fs::path named = machine.prefix();
        if (*GetParam().prefixName) {
            named = machine.prefix() / GetParam().prefixName;
            if (GetParam().linkToMachine)
                fs::create_directory_symlink(machine.prefix(), named);
        }
        WriteAutostartEntry(FormerFile(), DesktopExec({"env", "ZORVELIN_PREFIX=" + named.string(),
                                                       Program(), "-n"}));
    }

    std::vector<fs::path> Entries() const {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(Directory()))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
};

// An installed entry is found under the name it has, replaced there and removed there: never a
// second entry beside it. Another machine's entry is never taken for this one's.
TEST_P(FormerEntryTest, IsReplacedAndRemovedUnderItsOwnName) {
    WriteFormerEntry();
    const std::string former = testing_support::ReadHostFile(FormerFile());
    logoSet.RunAtStartup = true;
    logoSet.StartupChecks = {true, false, false};
    logoSet.SaveSettings();
    if (GetParam().ours) {
        EXPECT_EQ(EntryFile(), FormerFile());
        EXPECT_EQ(Entries(), std::vector<fs::path>{FormerFile()});
        EXPECT_NE(EntryText().find(ExecLine(" -l")), std::string::npos) << EntryText();
    } else {
        EXPECT_NE(EntryFile(), FormerFile());
        EXPECT_EQ(Entries().size(), 2u);
        EXPECT_EQ(testing_support::ReadHostFile(FormerFile()), former);
        EXPECT_NE(EntryText().find(ExecLine(" -l")), std::string::npos) << EntryText();
    }

    logoSet.RunAtStartup = false;
    logoSet.SaveSettings();
    EXPECT_EQ(fs::exists(FormerFile()), !GetParam().ours);
    EXPECT_EQ(Entries().size(), GetParam().ours ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, FormerEntryTest,
    ::testing::Values(FormerEntryCase{"SamePath", "", false, true},
                      FormerEntryCase{"ThroughALink", "link to it", true, true},
                      FormerEntryCase{"OtherMachine", "other machine", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An earlier entry whose command the user changed stays the user's: it is reported as before and
// not doubled by a fresh one.
TEST_F(HostStartupEntryTest, FormerEntryChangedByHandIsNeitherReplacedNorDoubled) {
    const fs::path directory = machine.hostConfig() / "autostart";
    const fs::path former = directory / "zorvelin-0badcafe.desktop";
    const std::string exec =
        DesktopExec({"env", "ZORVELIN_PREFIX=" + machine.prefix().string(), Program(), "-n"});
    WriteAutostartEntry(former, exec);
    std::string text = testing_support::ReadHostFile(former);
    text.replace(text.find("\nExec=") + 6, exec.size(), exec + " --my-own");
    std::ofstream(former, std::ios::binary | std::ios::trunc) << text;

    logoSet.RunAtStartup = true;
    EXPECT_NE(PlatformMessageOf([&] { logoSet.SaveSettings(); }).find("changed by hand"),
              std::string::npos);
    EXPECT_EQ(testing_support::ReadHostFile(former), text);
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
}

// A new entry's name is the SHA-256 of the prefix's path, cut to 16 digits.
TEST_F(HostStartupEntryTest, NewEntryIsNamedByTheDigestOfThePrefix) {
    const std::string path = fs::weakly_canonical(machine.prefix()).string();
    const std::string digest =
        base::Sha256Hex({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
    EXPECT_EQ(EntryFile(), machine.hostConfig() / "autostart" /
                               ("zorvelin-" + digest.substr(0, 16) + ".desktop"));
}

TEST_F(HostStartupEntryTest, DefaultPrefixNeedsNoEnvironment) {
    const fs::path dataHome = machine.prefix() / "data";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    setenv("ZORVELIN_PREFIX", (dataHome / "zorvelin").c_str(), 1);
    platform::ResetMachine();
    TZorvelin atHome;
    atHome.Init();
    atHome.RunAtStartup = true;
    atHome.StartupChecks = {false, true, false};
    atHome.SaveSettings();
    // The default prefix has the plain file name, and its Exec line starts directly with the
    // program, without env.
    const fs::path file = machine.hostConfig() / "autostart" / "zorvelin.desktop";
    EXPECT_NE(testing_support::ReadHostFile(file).find("\nExec=" + Program() + " -n -w\n"),
              std::string::npos)
        << testing_support::ReadHostFile(file);
}

// The hives are saved before the host's entry, so an autostart directory that cannot be written
// costs the user no setting; the failure then reaches the caller with the file's name.
TEST_F(HostStartupEntryTest, UnwritableAutostartDirectoryFailsAfterTheHivesAreSaved) {
    const fs::path directory = machine.hostConfig() / "autostart";
    fs::create_directories(directory);
    // The directory can still be listed and entered, but no file can be created in it.
    chmod(directory.c_str(), 0555);
    logoSet.RunAtStartup = true;
    logoSet.StartupChecks = {true, false, false};
    // A privileged user would pass over the directory's mode, so that right is dropped, in a child
    // to leave the test process as it was. An empty report means success, and the "skip: " prefix
    // lets the parent do the skipping, since a skip in the child would not reach it.
    const platform_test::ChildOutcome outcome = platform_test::RunInChild([&]() -> std::string {
        if (!platform_test::DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        const std::string message = PlatformMessageOf([&] { logoSet.SaveSettings(); });
        const std::string expected =
            "Could not write the startup entry " + EntryFile().string() + ": Permission denied";
        return message == expected ? "" : "got \"" + message + "\"";
    });
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
    EXPECT_FALSE(fs::exists(EntryFile()));
    const std::optional<std::string> run = GetString(Machine, TestRunKey, "Zorvelin");
    ASSERT_TRUE(run);
    // The new switches are in the Run entry although the save as a whole failed.
    EXPECT_TRUE(run->ends_with(" -n -l")) << *run;
}

TEST_F(HostStartupEntryTest, HandEditedEntryIsKeptAndReportedOnSave) {
    logoSet.RunAtStartup = true;
    logoSet.SaveSettings();
    std::string text = EntryText();
    const std::string line = ExecLine("");
    // ExecLine("") must match the saved line exactly, because replace throws when find returns
    // npos.
    text.replace(text.find(line), line.size(), "\nExec=nice -n 19 " + Program() + " -n\n");
    // The temporary stream closes at the end of this statement, so the edit is on disk before the
    // next save.
    std::ofstream(EntryFile(), std::ios::binary | std::ios::trunc) << text;

    logoSet.StartupChecks = {true, true, true};
    EXPECT_TRUE(
        PlatformMessageOf([&] {
            logoSet.SaveSettings();
        }).starts_with("The startup entry " + EntryFile().string() + " has been changed by hand"));
    EXPECT_EQ(EntryText(), text);
    // The refused desktop file does not hold back the Run entry, which already has the new
    // switches.
    EXPECT_TRUE(GetString(Machine, TestRunKey, "Zorvelin")->ends_with(" -n -l -w -s"));

    // Switching startup off must not delete the edited file either; the save reports it again.
    logoSet.RunAtStartup = false;
    EXPECT_NE(PlatformMessageOf([&] { logoSet.SaveSettings(); }), "no error");
    EXPECT_EQ(EntryText(), text);
}

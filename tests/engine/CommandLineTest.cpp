/*
 * Checks how command line arguments mark slots, add directories and turn the window off. Arguments
 * are taken from left to right with one piece of running state, the current slot: it starts at
 * slot 0, a slot switch moves it, and a directory goes to whichever slot is current. Each case
 * sets the arguments, parses them once and compares the slots and the Interactive flag. The last
 * test holds IsSilentSwitch to the same rule as the parser.
 */
#include "LogoSetFixture.h"

namespace {

using Dirs = std::vector<std::string>;

// The arrays are indexed by slot. A case that gives {} for dirs expects an empty list for each
// slot.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::array<bool, SlotCount> marked;
    bool interactive;
    std::array<Dirs, SlotCount> dirs;
};

class CommandLineTest : public LogoSetFixture,
                        public ::testing::WithParamInterface<CommandLineCase> {
  protected:
    void SetUp() override {
        LogoSetFixture::SetUp();
        machine.makeDir("A");
        machine.makeDir("B");
        // With this directory present, the /logos case shows that a leading slash makes a switch
        // even when a directory has that name.
        machine.makeDir("logos");
    }
};

TEST_P(CommandLineTest, AppliesSwitchesAndDirectoriesLeftToRight) {
    const CommandLineCase& c = GetParam();
    SetArguments(c.arguments);
    logoSet.ParseCommandLine();

    EXPECT_EQ(logoSet.Interactive, c.interactive);
    for (std::size_t i = 0; i < SlotCount; ++i) {
        EXPECT_EQ(slot(i).Marked, c.marked[i]) << "slot " << i;
        EXPECT_EQ(LiveDirs(slot(i)), c.dirs[i]) << "slot " << i;
        // Parsing chooses no file, so each slot still points at its own target.
        EXPECT_EQ(slot(i).CurrentFile, logoSet.TargetPath(slot(i)));
    }
}

constexpr std::array<bool, SlotCount> None{false, false, false};
constexpr std::array<bool, SlotCount> All{true, true, true};

// Only the character after the dash or slash counts, in either case: "-Logos" acts as -l and
// "-silent" as -s, which marks slot 2 and keeps the window. In {"-w", "-a", "C:\\A"} the -a marks
// all slots but leaves slot 1 current, so the directory goes there. In "C:\\A\\..\\..\\..\\B" the
// steps above the root stay at the root, so B is found, and the path is stored as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}, None, true, {}},
        CommandLineCase{"DirectoriesFollowTheirSlotSwitch",
                        {"-l", "C:\\A", "-w", "C:\\B", "-n"},
                        {true, true, false},
                        false,
                        {Dirs{"C:\\A"}, Dirs{"C:\\B"}, Dirs{}}},
        CommandLineCase{"DirectoryBeforeAnySwitchGoesToSlot0Unmarked",
                        {"C:\\A"},
                        None,
                        true,
                        {Dirs{"C:\\A"}, Dirs{}, Dirs{}}},
        CommandLineCase{"AllKeepsTheCurrentSlot",
                        {"-w", "-a", "C:\\A"},
                        All,
                        true,
                        {Dirs{}, Dirs{"C:\\A"}, Dirs{}}},
        CommandLineCase{"OnlySecondCharacterCounts",
                        {"/L", "-Logos", "-silent"},
                        {true, false, true},
                        true,
                        {}},
        CommandLineCase{"NowindowIsSilent", {"-nowindow"}, None, false, {}},
        CommandLineCase{"SlashArgumentIsAlwaysASwitch", {"/logos"}, {true, false, false}, true, {}},
        CommandLineCase{"UnknownAndLoneSwitchesDoNothing", {"--n", "-x", "-", "/"}, None, true, {}},
        CommandLineCase{"RepeatsActLikeOnce", {"-n", "-a", "-n", "-a"}, All, false, {}},
        CommandLineCase{"EmptyArgumentIsSkipped",
                        {"-s", "", "C:\\B"},
                        {false, false, true},
                        true,
                        {Dirs{}, Dirs{}, Dirs{"C:\\B"}}},
        CommandLineCase{"MissingDirectoriesAreDropped",
                        {"C:\\NOPE", "Q:\\A", "\\\\server\\share", "C:\\A\\..\\..\\..\\B"},
                        None,
                        true,
                        {Dirs{"C:\\A\\..\\..\\..\\B"}, Dirs{}, Dirs{}}},
        CommandLineCase{"HostileArgumentsAreHarmless",
                        {std::string(5000, 'a'), "\xff\xfe\x80", "C:\\A\\\xc3\x28", "-\xff"},
                        None,
                        true,
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogoSetFixture, DirectoryArgumentsAfterAFullSavedListAreDropped) {
    machine.makeDir("A");
    // Equal directories are accepted, so one directory is enough to fill the list.
    for (std::size_t i = 0; i < MaxDirs; ++i)
        ASSERT_TRUE(logoSet.AddDir("C:\\A", slot(0)));
    // The first directory meets the full slot 0 and is dropped without ending the parse. After -w
    // the same directory finds room in slot 1.
    SetArguments({"C:\\A", "-w", "C:\\A"});
    logoSet.ParseCommandLine();
    EXPECT_EQ(slot(0).DirCount, MaxDirs);
    EXPECT_EQ(LiveDirs(slot(1)), (Dirs{"C:\\A"}));
}

// The program decides on its window by IsSilentSwitch before any logo set exists; the decision
// must be the one ParseCommandLine takes later.
TEST_F(LogoSetFixture, SilentSwitchRuleIsTheCommandLines) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"-n", true}, {"/N", true},   {"-nothing", true}, {"/no", true}, {"n", false},
        {"-", false}, {"--n", false}, {"-l", false},      {"", false},   {"\n", false}};
    for (const auto& [argument, silent] : cases) {
        EXPECT_EQ(IsSilentSwitch(argument), silent) << argument;
        SetArguments({argument});
        // All cases share one logo set and a silent switch leaves the flag false, so it is set
        // again before each parse.
        logoSet.Interactive = true;
        logoSet.ParseCommandLine();
        EXPECT_EQ(logoSet.Interactive, !silent) << argument;
    }
}

} // namespace

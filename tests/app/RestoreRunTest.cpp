// zorvelin-logo restore against a machine whose logos the real silent run replaced: what it puts
// back, what it lists and the exit status it ends with.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Originals.h"
#include "engine/Zorvelin_Main.h"
#include "platform/rtl/FileServices.h"
#include "support/ChildProcess.h"
#include "support/LogoFixtures.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::OutputStreams;
using testing_support::ReadHostFile;
using testing_support::RunResult;

// Longer than any restore takes: one still going then hangs.
constexpr std::chrono::seconds HangBound(60);

// Runs a program to its end with its standard output and error captured.
RunResult RunProgram(const char* program, const std::vector<std::string>& arguments) {
    return testing_support::RunProgram(program, arguments, OutputStreams::AllCaptured);
}

// The write calls that a running child has made so far; nothing once it has ended.
std::optional<long> WriteCalls(ChildProcess& child) {
    if (child.WaitFor(std::chrono::microseconds(0)))
        return std::nullopt;
    std::ifstream io("/proc/" + std::to_string(child.pid()) + "/io");
    for (std::string field; io >> field;) {
        long value = 0;
        if (!(io >> value))
            break;
        if (field == "syscw:")
            return value;
    }
    return std::nullopt;
}

class RestoreRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < SlotCount; ++i)
            machine.makeFile(Targets[i], LogoMinSize, static_cast<char>('0' + i));
        machine.makeFile("LOGOS/a.bmp", LogoMinSize, 'a');
    }

    RunResult Restore(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "restore");
        return RunProgram(ZORVELIN_LOGO_PROGRAM, arguments);
    }
    void SilentRunOverEverySlot() const {
        ASSERT_EQ(RunProgram(ZORVELIN_PROGRAM,
                             {"-n", "-l", "C:\\LOGOS", "-w", "C:\\LOGOS", "-s", "C:\\LOGOS"})
                      .exitStatus,
                  0);
        for (std::size_t i = 0; i < SlotCount; ++i)
            ASSERT_TRUE(Replaced(i)) << "slot " << i;
    }
    bool Replaced(std::size_t index) const {
        return ReadHostFile(machine.onC(Targets[index])) == std::string(LogoMinSize, 'a');
    }
    bool Original(std::size_t index) const {
        return ReadHostFile(machine.onC(Targets[index])) ==
               std::string(LogoMinSize, static_cast<char>('0' + index));
    }
    bool AllOriginal() const { return Original(0) && Original(1) && Original(2); }
    bool AllReplaced() const { return Replaced(0) && Replaced(1) && Replaced(2); }

    static constexpr std::array<const char*, SlotCount> Targets = {"Logo.sys", "WINDOWS/Logow.sys",
                                                                   "WINDOWS/Logos.sys"};
    testing_support::TempMachine machine;
};

TEST_F(RestoreRunTest, OneSlotThenAllAreRestoredAndListed) {
    SilentRunOverEverySlot();
    const RunResult one = Restore({"--slot", "w"});
    EXPECT_EQ(one.exitStatus, 0) << one.errors;
    EXPECT_EQ(one.output, "Restored C:\\WINDOWS\\Logow.sys\n");
    EXPECT_TRUE(Replaced(0));
    EXPECT_TRUE(Original(1));
    EXPECT_TRUE(Replaced(2));

    const RunResult all = Restore({});
    EXPECT_EQ(all.exitStatus, 0) << all.errors;
    EXPECT_EQ(all.output, "Restored C:\\Logo.sys\nRestored C:\\WINDOWS\\Logow.sys\n"
                          "Restored C:\\WINDOWS\\Logos.sys\n");
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_TRUE(Original(i)) << "slot " << i;
}

TEST_F(RestoreRunTest, SlotWithoutAKeptOriginalIsReportedWithStatusTwo) {
    ASSERT_EQ(RunProgram(ZORVELIN_PROGRAM, {"-n", "-s", "C:\\LOGOS"}).exitStatus, 0);
    const RunResult outcome = Restore({"--slot", "L", "--slot", "s"});
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.output, "Restored C:\\WINDOWS\\Logos.sys\n");
    EXPECT_EQ(outcome.errors, "zorvelin-logo: no original of C:\\Logo.sys is kept\n");
    EXPECT_TRUE(Original(0));
    EXPECT_TRUE(Original(2));
}

// A stock Windows 98 has no Logo.sys: its start-up picture is built into IO.SYS. Restore puts
// back the other two and says that nothing of Logo.sys is kept.
TEST_F(RestoreRunTest, StockMachineWithoutLogoSysGetsTheOtherTwoBack) {
    fs::remove(machine.onC(Targets[0]));
    ASSERT_EQ(RunProgram(ZORVELIN_PROGRAM,
                         {"-n", "-l", "C:\\LOGOS", "-w", "C:\\LOGOS", "-s", "C:\\LOGOS"})
                  .exitStatus,
              0);
    ASSERT_FALSE(fs::exists(machine.onC(Targets[0])));
    ASSERT_TRUE(Replaced(1) && Replaced(2));
    const RunResult outcome = Restore({});
    EXPECT_EQ(outcome.exitStatus, 2) << outcome.errors;
    EXPECT_EQ(outcome.output, "Restored C:\\WINDOWS\\Logow.sys\nRestored C:\\WINDOWS\\Logos.sys\n");
    EXPECT_EQ(outcome.errors, "zorvelin-logo: no original of C:\\Logo.sys is kept\n");
    EXPECT_TRUE(Original(1));
    EXPECT_TRUE(Original(2));
    EXPECT_FALSE(fs::exists(machine.onC(Targets[0])));
}

// A logo file deleted after its original was kept is still refused, and then nothing is restored,
// also when the disk held it in another case than the settings name it.
TEST_F(RestoreRunTest, KeptSlotWhoseLogoFileIsGoneRefusesTheRestore) {
    const fs::path storedInCapitals = machine.onC("WINDOWS/LOGOS.SYS");
    fs::rename(machine.onC(Targets[2]), storedInCapitals);
    ASSERT_EQ(RunProgram(ZORVELIN_PROGRAM,
                         {"-n", "-l", "C:\\LOGOS", "-w", "C:\\LOGOS", "-s", "C:\\LOGOS"})
                  .exitStatus,
              0);
    ASSERT_EQ(ReadHostFile(storedInCapitals), std::string(LogoMinSize, 'a'));
    fs::remove(storedInCapitals);
    const RunResult outcome = Restore({});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.errors, "zorvelin-logo: Could not restore C:\\WINDOWS\\Logos.sys: the logo "
                              "file is missing, and restore never creates one\n");
    EXPECT_TRUE(Replaced(0) && Replaced(1));
}

TEST_F(RestoreRunTest, ArgumentsItCannotTakeAreUsageErrors) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--slot"}, {"--slot", "x"}, {"--slot", "lw"}, {"C:\\"}}) {
        const RunResult outcome = Restore(arguments);
        EXPECT_EQ(outcome.exitStatus, 1) << arguments.back();
        EXPECT_NE(outcome.errors.find("(see zorvelin-logo --help)"), std::string::npos)
            << outcome.errors;
        EXPECT_EQ(outcome.output, "");
    }
}

// A drive whose installation is not mounted leaves an empty directory behind: restore refuses
// it with status 1 and creates no logo file there.
TEST_F(RestoreRunTest, EmptyDriveIsRefusedWithStatusOne) {
    SilentRunOverEverySlot();
    const fs::path mountPoint = machine.prefix() / "mnt";
    fs::create_directory(mountPoint);
    fs::remove(machine.prefix() / "dosdevices" / "c:");
    fs::create_directory_symlink(mountPoint, machine.prefix() / "dosdevices" / "c:");
    const RunResult outcome = Restore({});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.errors, "zorvelin-logo: Could not restore C:\\Logo.sys: drive C: is an "
                              "empty directory (is the installation mounted?)\n");
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(fs::is_empty(mountPoint));
}

// A restore killed at any moment leaves, once the next program has started, every slot as the
// program installed it or every slot restored, never a mixture. The kill comes after a growing
// number of the restore's write calls (it stages three copies in six, records itself in the
// seventh and then only renames), so that the trials sweep from before the first copy is staged
// to after the last one is in place.
TEST_F(RestoreRunTest, KilledRestoreIsAllOrNothingOnceTheNextProgramHasStarted) {
    constexpr int Trials = 36;
    constexpr long PollLimit = 1'000'000;
    SilentRunOverEverySlot();
    int killedMidway = 0;
    for (int trial = 0; trial < Trials; ++trial) {
        const long writesBeforeTheKill = trial % 9;
        // Its output goes to files no one reads, as a program's that no one watches.
        ChildProcess restore({ZORVELIN_LOGO_PROGRAM, "restore"}, {}, OutputStreams::AllCaptured);
        ASSERT_TRUE(restore.started());
        for (long poll = 0; poll < PollLimit; ++poll) {
            const std::optional<long> calls = WriteCalls(restore);
            if (!calls || *calls >= writesBeforeTheKill)
                break;
        }
        restore.Signal(SIGKILL);
        const std::optional<int> status = restore.WaitFor(HangBound);
        ASSERT_TRUE(status) << "a killed restore did not end";
        if (WIFSIGNALED(*status))
            ++killedMidway;

        ASSERT_EQ(RunProgram(ZORVELIN_PROGRAM, {"-n"}).exitStatus, 0);
        ASSERT_TRUE(AllOriginal() || AllReplaced())
            << "trial " << trial << ": " << Original(0) << Original(1) << Original(2);
        EXPECT_FALSE(fs::exists(machine.prefix() / "originals" / "pending-restore"));
        if (AllOriginal())
            SilentRunOverEverySlot();
    }
    EXPECT_GT(killedMidway, 0) << "no restore was killed before its end";
}

// make onto a slot's logo file, under any name for it, keeps the machine's own logo first, as
// the silent run does, and the file keeps its attributes and permission bits.
TEST_F(RestoreRunTest, MakeOntoALogoFileKeepsItsOriginalAndItsAttributes) {
    const fs::path picture = machine.prefix() / "picture.bmp";
    const testing_support::Bytes bytes = testing_support::TestLogoFile();
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const fs::path logo = machine.onC(Targets[1]);
    ASSERT_EQ(chmod(logo.c_str(), 0640), 0);
    ASSERT_TRUE(
        platform::FileSetAttr("C:\\WINDOWS\\Logow.sys", platform::faHidden | platform::faSysFile));

    for (const std::string& out : {std::string("c:\\windows\\LOGOW.SYS"), logo.string()}) {
        const RunResult made = RunProgram(ZORVELIN_LOGO_PROGRAM, {"make", picture.string(), out});
        ASSERT_EQ(made.exitStatus, 0) << made.errors;
        EXPECT_EQ(ReadHostFile(logo).size(), std::size_t{logo::FileSize}) << out;
        EXPECT_EQ(ReadHostFile(*OriginalCopyOf("C:\\WINDOWS\\Logow.sys")),
                  std::string(LogoMinSize, '1'))
            << out;
        EXPECT_EQ(platform::FileGetAttr("C:\\WINDOWS\\Logow.sys"),
                  platform::faHidden | platform::faSysFile | platform::faArchive)
            << out;
        struct stat status {};
        ASSERT_EQ(stat(logo.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u) << out;
    }

    const RunResult restored = Restore({"--slot", "w"});
    EXPECT_EQ(restored.exitStatus, 0) << restored.errors;
    EXPECT_TRUE(Original(1));
}

// The workshop's commands only read the settings: the hives stay as they are, byte for byte, and
// a hive that is not there is not made.
struct SettingsCase {
    const char* name;
    std::vector<std::string> arguments;
};

class ReadOnlySettingsTest : public RestoreRunTest,
                             public ::testing::WithParamInterface<SettingsCase> {
  protected:
    std::string RunCommand() const {
        const RunResult outcome = RunProgram(ZORVELIN_LOGO_PROGRAM, GetParam().arguments);
        return outcome.errors;
    }
};

TEST_P(ReadOnlySettingsTest, WithoutHivesNoneIsMade) {
    const std::string errors = RunCommand();
    EXPECT_FALSE(fs::exists(machine.prefix() / "system.reg")) << errors;
    EXPECT_FALSE(fs::exists(machine.prefix() / "user.reg")) << errors;
}

TEST_P(ReadOnlySettingsTest, HivesThatLackValuesStayAsTheyAre) {
    const std::string system = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Taldrin\\Zorvelin]"
                               "\r\n\"WinDir\"=\"C:\\\\WINDOWS\"\r\n";
    const std::string user = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                             "\"x\"=\"y\"\r\n";
    std::ofstream(machine.prefix() / "system.reg", std::ios::binary) << system;
    std::ofstream(machine.prefix() / "user.reg", std::ios::binary) << user;
    const std::string errors = RunCommand();
    EXPECT_EQ(ReadHostFile(machine.prefix() / "system.reg"), system) << errors;
    EXPECT_EQ(ReadHostFile(machine.prefix() / "user.reg"), user) << errors;
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadOnlySettingsTest,
                         ::testing::Values(SettingsCase{"Restore", {"restore"}},
                                           SettingsCase{"RestoreOneSlot",
                                                        {"restore", "--slot", "s"}},
                                           SettingsCase{"Check", {"check", "C:\\LOGOS"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

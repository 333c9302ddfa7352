// Runs of the real program against the registry hives of its machine: what a silent run writes,
// leaves alone and reports when the hives or their lock are not what they should be.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Zorvelin_Main.h"
#include "platform/registry/Registry.h"
#include "support/ChildProcess.h"
#include "support/RegistryHelpers.h"
#include "support/TempMachine.h"

namespace fs = std::filesystem;
using platform::RootKey;
using testing_support::ChildProcess;
using testing_support::OutputStreams;
using testing_support::ReadHostFile;
using testing_support::RunResult;

namespace {

constexpr uid_t Nobody = 65534;
// A run that has not ended by then hangs, and is killed.
constexpr std::chrono::seconds HangBound(60);

// Starts one run of the program; Finish waits for its end.
std::unique_ptr<ChildProcess> StartZorvelin(const std::vector<std::string>& arguments,
                                            OutputStreams output = OutputStreams::ErrorsCaptured) {
    std::vector<std::string> argv{ZORVELIN_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, output);
}

RunResult RunZorvelin(const std::vector<std::string>& arguments,
                      OutputStreams output = OutputStreams::ErrorsCaptured) {
    return StartZorvelin(arguments, output)->Finish(HangBound);
}

class SettingsRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.makeFile("Logo.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logow.sys", LogoMinSize, 'o');
        machine.makeFile("WINDOWS/Logos.sys", LogoMinSize, 'o');
        machine.makeFile("LOGOS/a.bmp", LogoMinSize, 'a');
    }

    fs::path systemHive() const { return machine.prefix() / "system.reg"; }
    fs::path userHive() const { return machine.prefix() / "user.reg"; }
    bool LogoInstalled() const {
        return ReadHostFile(machine.onC("Logo.sys")) == std::string(LogoMinSize, 'a');
    }

    // The settings as a save leaves them, with a list for slot 0 and a startup entry.
    void SaveSettings() const {
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo.sys", "C:\\LOGOS\r\n");
        for (const char* slot : {"Logow.sys", "Logos.sys"})
            PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, slot, "");
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "BootDir", "C:\\");
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "WinDir", "C:\\WINDOWS");
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "Logo File Mask", "*.bmp");
        PutString(RootKey::HKEY_LOCAL_MACHINE, TestRunKey, "Zorvelin", "Z:\\zorvelin -n -l");
    }

    testing_support::TempMachine machine;
};

// The load of a machine that never saved makes up a settings key under the current user and
// deletes it again: nothing to write, so runs at once cannot trip over each other.
TEST_F(SettingsRunTest, TwentyRunsAtOnceOnANeverSavedMachineAllSucceedAndWriteNoHive) {
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i < 20; ++i)
        runs.push_back(StartZorvelin({"-n", "-l", "C:\\LOGOS"}));
    for (const auto& run : runs) {
        const RunResult result = run->Finish(HangBound);
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        EXPECT_EQ(result.errors, "");
    }
    EXPECT_TRUE(LogoInstalled());
    EXPECT_FALSE(fs::exists(userHive()));
    EXPECT_FALSE(fs::exists(systemHive()));
}

TEST_F(SettingsRunTest, NeverSavedRunLeavesNoHiveAndNoEmptyKey) {
    const RunResult run = RunZorvelin({"-n"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_FALSE(fs::exists(userHive()));
    EXPECT_FALSE(HasKey(RootKey::HKEY_CURRENT_USER, "\\SOFTWARE\\Taldrin"));
    EXPECT_FALSE(HasKey(RootKey::HKEY_CURRENT_USER, "\\SOFTWARE"));
}

TEST_F(SettingsRunTest, RunOnASavedMachineLeavesTheHiveItsBytesAndItsTime) {
    SaveSettings();
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, systemHive().c_str(), longAgo, 0), 0);
    const std::string before = ReadHostFile(systemHive());
    const RunResult run = RunZorvelin({"-n", "-l"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_TRUE(LogoInstalled());
    struct stat status {};
    ASSERT_EQ(stat(systemHive().c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, longAgo[1].tv_sec);
    EXPECT_EQ(ReadHostFile(systemHive()), before);
    EXPECT_FALSE(fs::exists(userHive()));
}

// A hive the user cannot write (left to root by a run as root, say) still gives its settings.
TEST_F(SettingsRunTest, ReadOnlyHiveIsReadAndItsSettingsUsed) {
    SaveSettings();
    fs::permissions(systemHive(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const RunResult run = RunZorvelin({"-n", "-l"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_TRUE(LogoInstalled()) << "the saved list and startup entry of the machine were used";
    EXPECT_FALSE(fs::exists(userHive()));
}

// A run as root that completes a user's settings leaves the user's hive the user's, and a hive
// that is a link stays a link to the same file.
TEST_F(SettingsRunTest, RunAsRootKeepsTheHivesOwnerModeAndLink) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    SaveSettings();
    {
        platform::TRegistry registry;
        registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(registry.OpenKey(TestSettingsKey, false));
        registry.DeleteValue("WinDir");
        registry.Commit();
    }
    const fs::path store = machine.prefix() / "hives";
    fs::create_directory(store);
    fs::rename(systemHive(), store / "system.reg");
    fs::create_symlink("hives/system.reg", systemHive());
    ASSERT_EQ(chown((store / "system.reg").c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod((store / "system.reg").c_str(), 0640), 0);

    const RunResult run = RunZorvelin({"-n"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(systemHive())));
    struct stat status {};
    ASSERT_EQ(stat((store / "system.reg").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, Nobody);
    EXPECT_EQ(status.st_gid, Nobody);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(GetString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "WinDir"), "C:\\WINDOWS")
        << "the default the load writes";
}

TEST_F(SettingsRunTest, LockFileThatIsAFifoEndsTheRunWithAClearError) {
    SaveSettings();
    const fs::path lockFile = machine.prefix() / "system.reg.lock";
    fs::remove(lockFile);
    ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0);
    const RunResult run = RunZorvelin({"-n"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "zorvelin: " + lockFile.string() +
                              ": cannot lock the registry file: it is not a regular file\n");
    EXPECT_FALSE(LogoInstalled());
}

// A run that writes the hive and then fails, started with standard output and error closed:
// its error message must not land in the hive through a descriptor that took their numbers. The
// load writes the values the settings key lacks, four or five of them, before the startup entry
// of the wrong type ends it.
TEST_F(SettingsRunTest, ClosedStandardDescriptorsNeverWriteIntoTheHive) {
    for (const char* present : {"\"Logo.sys\"=\"C:\\\\LOGOS\"\r\n",
                                "\"Logo.sys\"=\"C:\\\\LOGOS\"\r\n\"Logow.sys\"=\"\"\r\n"}) {
        std::ofstream(systemHive(), std::ios::binary | std::ios::trunc)
            << "REGEDIT4\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
               "\"Zorvelin\"=hex:01\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Taldrin\\Zorvelin]\r\n"
            << present;

        const RunResult run = RunZorvelin({"-n"}, OutputStreams::Closed);
        EXPECT_EQ(run.exitStatus, 1) << present;
        const std::string after = ReadHostFile(systemHive());
        EXPECT_EQ(after.find("zorvelin:"), std::string::npos) << after;
        EXPECT_EQ(GetString(RootKey::HKEY_LOCAL_MACHINE, TestSettingsKey, "WinDir"), "C:\\WINDOWS")
            << "written before the error, so kept";
    }
}

} // namespace

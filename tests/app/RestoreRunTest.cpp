// zorvelin-logo restore against a machine whose logos the real silent run replaced: what it puts
// back, what it lists and the exit status it ends with.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Zorvelin_Main.h"
#include "support/TempMachine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::ReadHostFile;

struct Outcome {
    int exitStatus = -1; // -1 when the process did not exit normally
    std::string output;
    std::string errors;
};

// Runs a program to its end with its standard output and error in files of the machine.
Outcome RunProgram(const char* program, std::vector<std::string> arguments,
                   const fs::path& scratch) {
    const fs::path output = scratch / "stdout";
    const fs::path errors = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome outcome;
    int status = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.exitStatus = WEXITSTATUS(status);
    posix_spawn_file_actions_destroy(&actions);
    outcome.output = ReadHostFile(output);
    outcome.errors = ReadHostFile(errors);
    return outcome;
}

class RestoreRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < SlotCount; ++i)
            machine.makeFile(Targets[i], LogoMinSize, static_cast<char>('0' + i));
        machine.makeFile("LOGOS/a.bmp", LogoMinSize, 'a');
    }

    Outcome Restore(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "restore");
        return RunProgram(ZORVELIN_LOGO_PROGRAM, arguments, machine.prefix());
    }
    void SilentRunOverEverySlot() const {
        ASSERT_EQ(RunProgram(ZORVELIN_PROGRAM,
                             {"-n", "-l", "C:\\LOGOS", "-w", "C:\\LOGOS", "-s", "C:\\LOGOS"},
                             machine.prefix())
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

    static constexpr std::array<const char*, SlotCount> Targets = {"Logo.sys", "WINDOWS/Logow.sys",
                                                                   "WINDOWS/Logos.sys"};
    testing_support::TempMachine machine;
};

TEST_F(RestoreRunTest, OneSlotThenAllAreRestoredAndListed) {
    SilentRunOverEverySlot();
    const Outcome one = Restore({"--slot", "w"});
    EXPECT_EQ(one.exitStatus, 0) << one.errors;
    EXPECT_EQ(one.output, "Restored C:\\WINDOWS\\Logow.sys\n");
    EXPECT_TRUE(Replaced(0));
    EXPECT_TRUE(Original(1));
    EXPECT_TRUE(Replaced(2));

    const Outcome all = Restore({});
    EXPECT_EQ(all.exitStatus, 0) << all.errors;
    EXPECT_EQ(all.output, "Restored C:\\Logo.sys\nRestored C:\\WINDOWS\\Logow.sys\n"
                          "Restored C:\\WINDOWS\\Logos.sys\n");
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_TRUE(Original(i)) << "slot " << i;
}

TEST_F(RestoreRunTest, SlotWithoutAKeptOriginalIsReportedWithStatusTwo) {
    ASSERT_EQ(RunProgram(ZORVELIN_PROGRAM, {"-n", "-s", "C:\\LOGOS"}, machine.prefix()).exitStatus,
              0);
    const Outcome outcome = Restore({"--slot", "L", "--slot", "s"});
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.output, "Restored C:\\WINDOWS\\Logos.sys\n");
    EXPECT_EQ(outcome.errors, "zorvelin-logo: no original of C:\\Logo.sys is kept\n");
    EXPECT_TRUE(Original(0));
    EXPECT_TRUE(Original(2));
}

TEST_F(RestoreRunTest, ArgumentsItCannotTakeAreUsageErrors) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--slot"}, {"--slot", "x"}, {"--slot", "lw"}, {"C:\\"}}) {
        const Outcome outcome = Restore(arguments);
        EXPECT_EQ(outcome.exitStatus, 1) << arguments.back();
        EXPECT_NE(outcome.errors.find("(see zorvelin-logo --help)"), std::string::npos)
            << outcome.errors;
        EXPECT_EQ(outcome.output, "");
    }
}

} // namespace

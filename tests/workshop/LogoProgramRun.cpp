/*
 * Runs the command-line program as a child process and gathers its exit status and what it
 * printed. RunLogoProgram points the child's descriptors at two CaptureFile objects, waits for it
 * to end and only then reads them back. ExpectRefused puts a table of command lines through it and
 * compares status and text.
 */
#include "LogoProgramRun.h"

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempMachine.h"

extern char** environ;

namespace testing_support {
namespace {

// A temporary file that a child writes into and the test then reads.
class CaptureFile {
  public:
    CaptureFile() : fd_(mkstemp(name_)) {}
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile() {
        close(fd_);
        unlink(name_);
    }
    int fd() const { return fd_; }
    std::string content() const { return ReadHostFile(name_); }

  private:
    // Must stay declared before fd_: members are initialised in this order, and mkstemp, called
    // for fd_, replaces the X's here with the real name that content() and the destructor use.
    char name_[32] = "/tmp/zorvelin-logo-XXXXXX";
    int fd_;
};

} // namespace

LogoProgramResult RunLogoProgram(const std::vector<std::string>& arguments,
                                 StandardOutput standardOutput) {
    const std::string program = ZORVELIN_LOGO_PROGRAM;
    // The pointers refer to the strings of program and arguments, which outlive the spawn.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    CaptureFile output;
    CaptureFile errors;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardOutput == StandardOutput::Captured)
        posix_spawn_file_actions_adddup2(&actions, output.fd(), STDOUT_FILENO);
    else if (standardOutput == StandardOutput::Full)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.fd(), STDERR_FILENO);
    LogoProgramResult result;
    // When the spawn fails, or a signal ends the child, exitStatus keeps its -1.
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            result.exitStatus = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.output = output.content();
    result.errors = errors.content();
    return result;
}

void ExpectRefused(std::span<const Refusal> refusals) {
    for (const Refusal& refusal : refusals) {
        // Goes into the failure messages, to tell which entry of the table failed.
        std::string commandLine = "zorvelin-logo";
        for (const std::string& argument : refusal.arguments)
            commandLine += " " + argument;
        const LogoProgramResult result = RunLogoProgram(refusal.arguments);
        EXPECT_EQ(result.exitStatus, 1) << commandLine;
        EXPECT_EQ(result.errors, refusal.errors) << commandLine;
        EXPECT_EQ(result.output, "") << commandLine;
    }
}

} // namespace testing_support

#include "support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempMachine.h"

extern char** environ;

namespace testing_support {

namespace {

// The test's environment with each "NAME=value" of `overrides` put in place of its name.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const std::string& override : overrides)
            overridden = overridden || override.substr(0, override.find('=')) == name;
        if (!overridden)
            entries.emplace_back(text);
    }
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, OutputStreams streams) {
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = Environment(environment);
    const std::vector<char*> argumentPointers = Pointers(arguments);
    const std::vector<char*> variablePointers = Pointers(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int errorsFd = -1;
    if (streams == OutputStreams::Captured) {
        char errorsFile[] = "/tmp/zorvelin-stderr-XXXXXX";
        errorsFd = mkstemp(errorsFile);
        errorsFile_ = errorsFile;
        posix_spawn_file_actions_adddup2(&actions, errorsFd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
    }
    if (posix_spawnp(&pid_, argumentPointers[0], &actions, nullptr, argumentPointers.data(),
                     variablePointers.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (errorsFd >= 0)
        close(errorsFd);
    // The system call itself: Debian 12's C library declares pidfd_open without C linkage.
    if (pid_ > 0)
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pid_ > 0 && pidfd_ < 0) {
        const int error = errno;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::system_error(error, std::generic_category(), "watching a child");
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        Signal(SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (pidfd_ >= 0)
        close(pidfd_);
    if (!errorsFile_.empty())
        unlink(errorsFile_.c_str());
}

std::optional<int> ChildProcess::WaitFor(std::chrono::microseconds timeout) {
    if (status_ || pid_ <= 0)
        return status_;
    pollfd end{pidfd_, POLLIN, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((timeout - seconds).count() * 1000)};
    int ready = 0;
    do {
        ready = ppoll(&end, 1, &wait, nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        throw std::system_error(errno, std::generic_category(), "waiting for a child");
    if (ready == 0)
        return std::nullopt;
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid_)
        throw std::system_error(errno, std::generic_category(), "reaping a child");
    status_ = status;
    return status_;
}

void ChildProcess::Signal(int signal) {
    // Through the pidfd: the signal can never reach another process that took the id.
    if (pidfd_ >= 0 && !status_)
        syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0);
}

std::string ChildProcess::Errors() const {
    return errorsFile_.empty() ? std::string() : ReadHostFile(errorsFile_);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     OutputStreams streams, const std::vector<std::string>& environment) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv, environment, streams);
    RunResult result;
    const std::optional<int> status = child.WaitFor(std::chrono::hours(1));
    if (status && WIFEXITED(*status))
        result.exitStatus = WEXITSTATUS(*status);
    result.errors = child.Errors();
    return result;
}

} // namespace testing_support

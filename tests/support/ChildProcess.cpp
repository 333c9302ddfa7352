#include "support/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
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

// A new empty file made from `pattern` (mkstemp's), open for reading and writing; its name goes
// to `name`.
int NewFile(std::string pattern, std::string& name) {
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "making " + pattern);
    name = pattern;
    return fd;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The program that argv[0] names, looked up as execvp would on the PATH of `environment`
// ("NAME=value" entries); empty, so that the spawn fails, when it is found nowhere.
std::string FindProgram(const std::string& name, const std::vector<std::string>& environment) {
    if (name.find('/') != std::string::npos)
        return name;
    // execvp's own search path when there is no PATH at all.
    std::string_view path = "/bin:/usr/bin";
    for (const std::string& entry : environment)
        if (entry.starts_with("PATH="))
            path = std::string_view(entry).substr(5);
    return FindOnPath(name, path);
}

// Plans the child's standard streams in `actions`: standard input from a file holding `input`
// if there is one, standard output and error as `streams` says, into files whose names go to
// `outputFile` and `errorsFile`. The descriptors that the child is to get, for the parent to
// close once it has them.
std::vector<int> PlanStreams(posix_spawn_file_actions_t& actions, OutputStreams streams,
                             const std::optional<std::string>& input, std::string& outputFile,
                             std::string& errorsFile) {
    std::vector<int> childEnds;
    const auto give = [&](int fd, std::initializer_list<int> standardStreams) {
        childEnds.push_back(fd);
        for (const int stream : standardStreams)
            posix_spawn_file_actions_adddup2(&actions, fd, stream);
    };
    if (input) {
        std::string inputFile;
        const int fd = NewFile("/tmp/zorvelin-stdin-XXXXXX", inputFile);
        give(fd, {STDIN_FILENO});
        unlink(inputFile.c_str());
        if (!WriteAll(fd, *input) || lseek(fd, 0, SEEK_SET) != 0)
            throw std::system_error(errno, std::generic_category(), "writing a child's input");
    }
    switch (streams) {
    case OutputStreams::ErrorsCaptured:
        give(NewFile("/tmp/zorvelin-stderr-XXXXXX", errorsFile), {STDERR_FILENO});
        break;
    case OutputStreams::AllCaptured:
        give(NewFile("/tmp/zorvelin-stdout-XXXXXX", outputFile), {STDOUT_FILENO});
        give(NewFile("/tmp/zorvelin-stderr-XXXXXX", errorsFile), {STDERR_FILENO});
        break;
    case OutputStreams::AllTogether:
        give(NewFile("/tmp/zorvelin-output-XXXXXX", outputFile), {STDOUT_FILENO, STDERR_FILENO});
        break;
    case OutputStreams::Closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        break;
    case OutputStreams::OutputFull:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        give(NewFile("/tmp/zorvelin-stderr-XXXXXX", errorsFile), {STDERR_FILENO});
        break;
    case OutputStreams::OutputClosed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        give(NewFile("/tmp/zorvelin-stderr-XXXXXX", errorsFile), {STDERR_FILENO});
        break;
    }
    return childEnds;
}

// The arguments that run argv as another user: setpriv switches the user, its group and the
// supplementary groups before it runs the program (posix_spawn itself cannot).
std::vector<std::string> AsUser(const std::vector<std::string>& argv, std::optional<uid_t> user) {
    if (!user)
        return argv;
    const std::string id = std::to_string(*user);
    std::vector<std::string> arguments = {"setpriv", "--reuid=" + id, "--regid=" + id,
                                          "--clear-groups", "--"};
    arguments.insert(arguments.end(), argv.begin(), argv.end());
    return arguments;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, OutputStreams streams,
                           const std::optional<std::string>& input)
    : ChildProcess(argv, ChildSetup(streams, environment, input)) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildSetup& setup) {
    std::vector<std::string> arguments = AsUser(argv, setup.user);
    std::vector<std::string> variables = Environment(setup.environment);
    const std::vector<char*> argumentPointers = Pointers(arguments);
    const std::vector<char*> variablePointers = Pointers(variables);
    // posix_spawnp would search the test's PATH, not the one the child is given.
    const std::string program = FindProgram(arguments.at(0), variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::vector<int> childEnds =
        PlanStreams(actions, setup.streams, setup.input, outputFile_, errorsFile_);
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
    for (const int fd : setup.inheritedDescriptors)
        posix_spawn_file_actions_adddup2(&actions, fd, fd);
    if (!setup.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, setup.workingDirectory.c_str());
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argumentPointers.data(),
                    variablePointers.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : childEnds)
        close(fd);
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
    for (const std::string& file : {outputFile_, errorsFile_})
        if (!file.empty())
            unlink(file.c_str());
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

bool ChildProcess::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) {
    constexpr std::chrono::milliseconds AskAgainAfter(5);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (!started() || left <= left.zero() ||
            WaitFor(std::min<std::chrono::microseconds>(
                std::chrono::duration_cast<std::chrono::microseconds>(left), AskAgainAfter)))
            return condition();
    }
    return true;
}

RunResult ChildProcess::Finish(std::chrono::microseconds limit) {
    RunResult result;
    const std::optional<int> status = WaitFor(limit);
    if (status && WIFEXITED(*status))
        result.exitStatus = WEXITSTATUS(*status);
    result.output = Output();
    result.errors = Errors();
    return result;
}

void ChildProcess::Signal(int signal) {
    // Through the pidfd: the signal can never reach another process that took the id.
    if (pidfd_ >= 0 && !status_)
        syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0);
}

std::string ChildProcess::Output() const {
    return outputFile_.empty() ? std::string() : ReadHostFile(outputFile_);
}

std::string ChildProcess::Errors() const {
    return errorsFile_.empty() ? std::string() : ReadHostFile(errorsFile_);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     OutputStreams streams, const std::vector<std::string>& environment) {
    return RunProgram(program, arguments, ChildSetup(streams, environment));
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildSetup& setup) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(argv, setup);
    return child.Finish();
}

std::string FindOnPath(const std::string& name, std::string_view path) {
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(':', start), path.size());
        const std::string_view directory = path.substr(start, end - start);
        std::string candidate =
            (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
        struct stat status {};
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace testing_support

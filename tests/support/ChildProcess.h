#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Programs that a test starts (argv, no shell): the real program under test, or a tool that
// must run beside it. A child still running when its object goes is killed and reaped, so that
// a failing test leaves no process behind.
namespace testing_support {

// What becomes of the child's standard output and error.
enum class OutputStreams {
    ErrorsCaptured, // standard error into a file of its own, standard output the test's
    AllCaptured,    // standard output and standard error each into a file of its own
    AllTogether,    // both into one file, in the order the child wrote them
    Closed,         // both closed
    OutputFull,     // standard error captured, standard output a device that is always full
    OutputClosed,   // standard error captured, standard output closed
};

// How a child is started, beyond its arguments.
struct ChildSetup {
    ChildSetup() = default;
    explicit ChildSetup(OutputStreams childStreams,
                        const std::vector<std::string>& childEnvironment = {},
                        const std::optional<std::string>& childInput = std::nullopt)
        : environment(childEnvironment), streams(childStreams), input(childInput) {}

    // "NAME=value" entries on top of the test's environment.
    std::vector<std::string> environment;
    OutputStreams streams = OutputStreams::ErrorsCaptured;
    // Standard input: the test's own, or a file holding this.
    std::optional<std::string> input;
    // The child's working directory; empty for the test's.
    std::filesystem::path workingDirectory;
    // The user (and group of the same number) the child runs as, without supplementary groups;
    // nothing for the test's own. Only a test running as root can switch.
    std::optional<uid_t> user;
    // Descriptors of the test that the child keeps, at the same numbers (others it keeps only
    // when they are not closed on exec).
    std::vector<int> inheritedDescriptors;
};

struct RunResult {
    int exitStatus = -1; // -1 when the process did not exit normally
    std::string output;  // when captured
    std::string errors;
};

class ChildProcess {
  public:
    // Starts argv[0] (looked up on the child's PATH) with the test's environment and
    // `environment`'s "NAME=value" entries on top. Standard input is the test's own, or a file
    // holding `input`.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {},
                          OutputStreams streams = OutputStreams::ErrorsCaptured,
                          const std::optional<std::string>& input = std::nullopt);
    // Starts argv[0] as `setup` says.
    ChildProcess(const std::vector<std::string>& argv, const ChildSetup& setup);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id, for what /proc tells of it while it runs.
    pid_t pid() const { return pid_; }
    // The descriptor that becomes readable when the child ends (a pidfd), for a poll.
    int endDescriptor() const { return pidfd_; }
    // Waits until the child ends or `timeout` has passed; its wait status, or nothing while it
    // still runs.
    std::optional<int> WaitFor(std::chrono::microseconds timeout);
    // Waits until `condition` holds, the child has ended or `limit` has passed; whether it
    // holds. The condition is asked again every few milliseconds and once the child has ended.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // Waits up to `limit` for the child to end; what it left. A child still running then is
    // killed when its object goes.
    RunResult Finish(std::chrono::microseconds limit = std::chrono::hours(1));
    // Sends a signal to the child while it has not been reaped.
    void Signal(int signal);
    // What the child wrote to standard output so far (with AllTogether, to either stream).
    std::string Output() const;
    // What the child wrote to standard error so far.
    std::string Errors() const;

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
    std::string outputFile_;
    std::string errorsFile_;
};

// Runs a program with the given arguments to its end.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     OutputStreams streams = OutputStreams::ErrorsCaptured,
                     const std::vector<std::string>& environment = {});
// The same, started as `setup` says.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const ChildSetup& setup);

// Where `name` is found on `path` (directories between colons), as execvp would find it; empty
// when it is not.
std::string FindOnPath(const std::string& name, std::string_view path);

} // namespace testing_support

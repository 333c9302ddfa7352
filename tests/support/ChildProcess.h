#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// Programs that a test starts (argv, no shell): the real program under test, or a tool that
// must run beside it. A child still running when its object goes is killed and reaped, so that
// a failing test leaves no process behind.
namespace testing_support {

enum class OutputStreams { Captured, Closed };

class ChildProcess {
  public:
    // Starts argv[0] (looked up on PATH) with the test's environment and `environment`'s
    // "NAME=value" entries on top. Standard error is captured into a file of its own, or
    // standard output and error are left closed.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {},
                          OutputStreams streams = OutputStreams::Captured);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The descriptor that becomes readable when the child ends (a pidfd), for a poll.
    int endDescriptor() const { return pidfd_; }
    // Waits until the child ends or `timeout` has passed; its wait status, or nothing while it
    // still runs.
    std::optional<int> WaitFor(std::chrono::microseconds timeout);
    // Sends a signal to the child while it has not been reaped.
    void Signal(int signal);
    // What the child wrote to standard error so far.
    std::string Errors() const;

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<int> status_;
    std::string errorsFile_;
};

struct RunResult {
    int exitStatus = -1; // -1 when the process did not exit normally
    std::string errors;
};

// Runs a program with the given arguments to its end.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     OutputStreams streams = OutputStreams::Captured,
                     const std::vector<std::string>& environment = {});

} // namespace testing_support

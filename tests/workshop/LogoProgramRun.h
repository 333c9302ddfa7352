#pragma once

#include <span>
#include <string>
#include <vector>

namespace testing_support {

struct LogoProgramResult {
    int exitStatus = -1; // -1 when the program did not exit normally
    std::string output;
    std::string errors;
};

// Where the program's standard output goes: into the result, to a device that is always full,
// or nowhere (the descriptor closed).
enum class StandardOutput { Captured, Full, Closed };

// Runs the real zorvelin-logo with the given arguments in the test's environment (its machine
// prefix), capturing standard output and standard error.
LogoProgramResult RunLogoProgram(const std::vector<std::string>& arguments,
                                 StandardOutput output = StandardOutput::Captured);

// A command line that the program refuses, and the message it must print for it.
struct Refusal {
    std::vector<std::string> arguments;
    std::string errors;
};

// Runs each command line and expects exit status 1, exactly its message, and no output.
void ExpectRefused(std::span<const Refusal> refusals);

} // namespace testing_support

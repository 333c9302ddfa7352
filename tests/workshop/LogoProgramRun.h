#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct LogoProgramResult {
    int exitStatus = -1; // -1 when the program did not exit normally
    std::string output;
    std::string errors;
};

// Runs the real zorvelin-logo with the given arguments in the test's environment (its machine
// prefix), capturing standard output and standard error.
LogoProgramResult RunLogoProgram(const std::vector<std::string>& arguments);

} // namespace testing_support

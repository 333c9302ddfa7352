/*
 * Starts the built zorvelin-logo through RunProgram for the command tests and hands back what it
 * printed and how it ended; ExpectRefused builds on that to check a list of refusals.
 */
#include "LogoProgramRun.h"

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace testing_support {

LogoProgramResult RunLogoProgram(const std::vector<std::string>& arguments,
                                 StandardOutput standardOutput) {
    // The last branch takes whatever is not Captured or Full, so a new value of StandardOutput
    // would run with the output closed until it gets a branch here.
    const OutputStreams streams =
        standardOutput == StandardOutput::Captured ? OutputStreams::AllCaptured
        : standardOutput == StandardOutput::Full   ? OutputStreams::OutputFull
                                                   : OutputStreams::OutputClosed;
    const RunResult run = RunProgram(ZORVELIN_LOGO_PROGRAM, arguments, ChildSetup(streams));
    return {run.exitStatus, run.output, run.errors};
}

void ExpectRefused(std::span<const Refusal> refusals) {
    for (const Refusal& refusal : refusals) {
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

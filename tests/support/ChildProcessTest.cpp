#include "support/ChildProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildSetup;
using testing_support::OutputStreams;
using testing_support::RunProgram;
using testing_support::RunResult;

TEST(ChildProcess, RunsInTheWorkingDirectoryItIsGiven) {
    const testing_support::TempMachine machine;
    ChildSetup setup(OutputStreams::AllCaptured);
    setup.workingDirectory = machine.driveC();
    const RunResult run = RunProgram("pwd", {"-P"}, setup);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.output, fs::canonical(machine.driveC()).string() + "\n");
}

// A descriptor closed on exec reaches the child only when the setup hands it on.
TEST(ChildProcess, KeepsTheDescriptorsItIsToInherit) {
    for (const bool inherit : {false, true}) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        ChildSetup setup(OutputStreams::ErrorsCaptured);
        if (inherit)
            setup.inheritedDescriptors = {ends[1]};
        const RunResult run =
            RunProgram("sh", {"-c", "printf reached >&" + std::to_string(ends[1])}, setup);
        close(ends[1]);
        char text[16] = {};
        const ssize_t got = read(ends[0], text, sizeof text - 1);
        close(ends[0]);
        EXPECT_EQ(run.exitStatus == 0, inherit) << run.errors;
        EXPECT_EQ(std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0),
                  inherit ? "reached" : "");
    }
}

struct StreamCase {
    const char* name;
    OutputStreams streams;
    const char* reason; // what the child's write to standard output meets
};

class ChildStreamsTest : public ::testing::TestWithParam<StreamCase> {};

// Standard output that cannot take a write: the child learns why, on its standard error.
TEST_P(ChildStreamsTest, StandardOutputMeetsItsDevice) {
    const RunResult run = RunProgram("/bin/echo", {"text"}, ChildSetup(GetParam().streams));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find(GetParam().reason), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ChildStreamsTest,
    ::testing::Values(StreamCase{"Full", OutputStreams::OutputFull, "No space left on device"},
                      StreamCase{"Closed", OutputStreams::OutputClosed, "Bad file descriptor"}),
    [](const auto& info) { return std::string(info.param.name); });

// The other user keeps none of the test's groups.
TEST(ChildProcess, RunsAsAnotherUserWithoutTheTestsGroups) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start a program as another user";
    ChildSetup setup(OutputStreams::AllCaptured);
    setup.user = 65534;
    const RunResult run = RunProgram("sh", {"-c", "id -u; id -g; id -G"}, setup);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.output, "65534\n65534\n65534\n");
}

} // namespace

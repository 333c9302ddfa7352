#include <csignal>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/AtomicFile.h"
#include "platform/rtl/FileServices.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using testing_support::ReadHostFile;

constexpr std::uintmax_t LogoSize = 129078;
constexpr int Trials = 100;

// A writer that copies two pictures in turn over a logo, as silent runs do one after another,
// and reports each finished copy on `report`. It never returns.
[[noreturn]] void CopyForever(int report, bool namedOnly) {
    platform::UseNamedTemporaryFilesOnly(namedOnly);
    for (unsigned copy = 0;; ++copy) {
        const char* source = copy % 2 ? "C:\\LOGOS\\B.BMP" : "C:\\LOGOS\\A.BMP";
        if (!platform::CopyFile(source, "C:\\WINDOWS\\LOGOW.SYS", false))
            _exit(3);
        if (write(report, "x", 1) != 1)
            _exit(4);
    }
}

// Runs a writer and kills it (SIGKILL) after a random number of finished copies and a random
// share of the next one.
void KillAWriterMidway(std::mt19937& random, bool namedOnly) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        CopyForever(channel[1], namedOnly);
    }
    close(channel[1]);
    const int copies = std::uniform_int_distribution<int>(0, 2)(random);
    char byte;
    for (int i = 0; i < copies; ++i)
        ASSERT_EQ(read(channel[0], &byte, 1), 1);
    const int yields = std::uniform_int_distribution<int>(0, 400)(random);
    for (int i = 0; i < yields; ++i)
        sched_yield();
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(channel[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
}

// Writers killed at random moments while they replace a logo: each kill leaves the logo wholly
// old or wholly new, and the next write into its directory leaves no temporary file behind.
class KillTrialTest : public MachineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KillTrialTest, EveryKillLeavesAWholeLogoAndTheNextWriteNoTemporaryFile) {
    const std::string a(LogoSize, 'a');
    const std::string b(LogoSize, 'b');
    machine.makeFile("LOGOS/A.BMP", LogoSize, 'a');
    machine.makeFile("LOGOS/B.BMP", LogoSize, 'b');
    const fs::path logo = machine.makeFile("WINDOWS/LOGOW.SYS", LogoSize, 'a');
    std::mt19937 random(15);

    for (int trial = 0; trial < Trials; ++trial) {
        KillAWriterMidway(random, GetParam());
        const std::string content = ReadHostFile(logo);
        ASSERT_TRUE(content == a || content == b) << "trial " << trial;
    }
    ASSERT_TRUE(platform::CopyFile("C:\\LOGOS\\B.BMP", "C:\\WINDOWS\\LOGOW.SYS", false));

    EXPECT_EQ(ReadHostFile(logo), b);
    EXPECT_EQ(TemporaryCopies(HostC("WINDOWS")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, KillTrialTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "named" : "unnamed"; });

} // namespace

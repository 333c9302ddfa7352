#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/Runtime.h"
#include "support/PlatformTestSupport.h"

namespace {

using platform_test::MachineTest;
namespace fs = std::filesystem;

// Resets the layer's global generator state around each test.
class GeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClockSource({});
        platform::SetRandSeed(0);
    }
    void TearDown() override { platform::SetClockSource({}); }
};

TEST(ParamStrTest, ArgumentsAreKeptAsTheShellSplitThem) {
    const char* argv[] = {"zorvelin", "/SILENT", "two words", "", "C:\\WINDOWS\\Logow.sys"};
    platform::SetCommandLine(5, argv);

    EXPECT_EQ(platform::ParamCount(), 4);
    EXPECT_EQ(platform::ParamStr(1), "/SILENT");
    EXPECT_EQ(platform::ParamStr(2), "two words");
    EXPECT_EQ(platform::ParamStr(3), "");
    EXPECT_EQ(platform::ParamStr(4), "C:\\WINDOWS\\Logow.sys");
}

TEST(ParamStrTest, IndexesOutsideTheArgumentsGiveEmptyText) {
    const char* argv[] = {"zorvelin", "one"};
    platform::SetCommandLine(2, argv);

    EXPECT_EQ(platform::ParamStr(2), "");
    EXPECT_EQ(platform::ParamStr(-1), "");
    EXPECT_EQ(platform::ParamStr(1000000), "");
}

TEST(ParamStrTest, AMissingArgumentVectorMeansNoArguments) {
    const char* argv[] = {"zorvelin", "stale"};
    platform::SetCommandLine(2, argv);
    platform::SetCommandLine(3, nullptr);

    EXPECT_EQ(platform::ParamCount(), 0);
    EXPECT_EQ(platform::ParamStr(1), "");
}

class ProgramNameTest : public MachineTest {};

TEST_F(ProgramNameTest, ParamStrZeroIsTheProgramFileInWindowsForm) {
    // The test program lives outside drive C:, so only Z: (the host's root) holds it.
    EXPECT_EQ(platform::ParamStr(0), platform_test::OnDriveZ(fs::canonical("/proc/self/exe")));
}

TEST_F(ProgramNameTest, ParamStrZeroNamesTheProgramFileSetOnItsBehalf) {
    platform::SetProgramFile("/usr/local/bin/zorvelin");
    EXPECT_EQ(platform::ParamStr(0), "Z:\\usr\\local\\bin\\zorvelin");
    platform::SetProgramFile({});
    EXPECT_EQ(platform::ParamStr(0), platform_test::OnDriveZ(fs::canonical("/proc/self/exe")));
}

TEST_F(GeneratorTest, FirstStepsFromSeedZeroMatchHandComputedValues) {
    struct Step {
        std::uint32_t range;
        std::uint32_t result;
        std::uint32_t seedAfter;
    };
    // seed' = seed * 134775813 + 1 (mod 2^32); result = (seed' * range) >> 32.
    const Step steps[] = {
        {10, 0, 1},
        {100, 3, 134775814},
        {1000, 861, 3698175007u},
        {7, 1, 870078620},
        {0xFFFFFFFFu, 1172187916, 1172187917},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(platform::Random(step.range), step.result) << "range " << step.range;
        EXPECT_EQ(platform::RandSeed(), step.seedAfter) << "range " << step.range;
    }
}

TEST_F(GeneratorTest, LongRunFollowsTheRecurrence) {
    std::uint64_t seed = 0xDEADBEEF;
    platform::SetRandSeed(static_cast<std::uint32_t>(seed));
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const std::uint64_t range = 1 + i * 7919u;
        seed = (seed * 134775813u + 1u) % (std::uint64_t{1} << 32);
        const std::uint64_t expected = (seed * range) / (std::uint64_t{1} << 32);
        ASSERT_EQ(platform::Random(static_cast<std::uint32_t>(range)), expected) << "draw " << i;
    }
}

TEST_F(GeneratorTest, RangeZeroDrawsZeroButStillAdvances) {
    platform::SetRandSeed(41);

    EXPECT_EQ(platform::Random(0), 0u);
    EXPECT_EQ(platform::RandSeed(), 41u * 134775813u + 1u);
}

TEST_F(GeneratorTest, RandomizeTakesTheInjectedTimeOfDay) {
    const std::uint32_t hours = 23, minutes = 59, seconds = 58, milliseconds = 999;
    const std::uint32_t timeOfDay = ((hours * 60 + minutes) * 60 + seconds) * 1000 + milliseconds;
    platform::SetClockSource([&] { return timeOfDay; });

    platform::Randomize();

    EXPECT_EQ(platform::RandSeed(), 86398999u);
    const std::uint32_t next = timeOfDay * 134775813u + 1u;
    EXPECT_EQ(platform::Random(52), static_cast<std::uint32_t>((std::uint64_t{next} * 52) >> 32));
}

std::uint32_t TestMillisecondsSinceMidnight() {
    const auto now = std::chrono::system_clock::now();
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - midnight).count());
}

TEST_F(GeneratorTest, AnEmptyClockSourceRestoresTheSystemClock) {
    platform::SetClockSource([] { return 5u; });
    platform::SetClockSource({});

    const std::uint32_t before = TestMillisecondsSinceMidnight();
    platform::Randomize();
    const std::uint32_t after = TestMillisecondsSinceMidnight();

    if (after < before)
        GTEST_SKIP() << "UTC midnight passed during the test";
    EXPECT_GE(platform::RandSeed(), before);
    EXPECT_LE(platform::RandSeed(), after);
}

struct Comparison {
    const char* label;
    std::string a;
    std::string b;
    int sign;
};

void PrintTo(const Comparison& row, std::ostream* out) {
    *out << row.label;
}

class StrICompTest : public ::testing::TestWithParam<Comparison> {};

TEST_P(StrICompTest, FoldsAsciiLettersOnly) {
    const Comparison& row = GetParam();
    const int result = platform::StrIComp(row.a, row.b);
    EXPECT_EQ((result > 0) - (result < 0), row.sign);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrICompTest,
    ::testing::Values(Comparison{"same_letters", "Logow.sys", "LOGOW.SYS", 0},
                      Comparison{"both_empty", "", "", 0}, Comparison{"a_before_B", "a", "B", -1},
                      Comparison{"B_after_a", "B", "a", 1},
                      // Letters fold to upper case, so they sort before "_" (0x5F).
                      Comparison{"letter_before_underscore", "a", "_", -1},
                      Comparison{"underscore_after_letter", "_", "A", 1},
                      Comparison{"prefix_first", "ab", "abc", -1},
                      Comparison{"longer_last", "abc", "AB", 1},
                      // "é" and "É" differ in their second UTF-8 byte, which is not folded.
                      Comparison{"accents_not_folded", "\xC3\xA9", "\xC3\x89", 1},
                      // Bytes above 0x7F compare as unsigned values.
                      Comparison{"high_bytes_unsigned", "\x80", "z", 1},
                      Comparison{"nul_is_a_byte", std::string("a\0b", 3), std::string("A\0B", 3),
                                 0},
                      Comparison{"after_nul", std::string("a\0b", 3), std::string("a\0c", 3), -1}));

} // namespace

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "formats/LogoFile.h"
#include "support/LogoFixtures.h"

namespace {

using logo::LogoProblem;
using testing_support::BadLogo;
using testing_support::Bytes;
using testing_support::TestImage;
using testing_support::TestLogoFile;

class BadLogoTest : public ::testing::TestWithParam<BadLogo> {};

TEST_P(BadLogoTest, TheReaderNamesTheFirstProblem) {
    const logo::LogoReading reading = logo::ReadLogo(BadLogoFile(GetParam()));
    EXPECT_EQ(reading.problem, GetParam().problem);
    EXPECT_EQ(reading.detail, GetParam().detail);
    EXPECT_EQ(logo::ProblemText(reading), std::string(logo::ProblemSummary(GetParam().problem)) +
                                              " (" + GetParam().detail + ")");
}

INSTANTIATE_TEST_SUITE_P(LogoFile, BadLogoTest, ::testing::ValuesIn(testing_support::BadLogos()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that the machine shows, each with the picture the reader must return.
struct GoodLogo {
    const char* name;
    Bytes file;
    std::uint32_t firstAnimatedEntry;
};

class GoodLogoTest : public ::testing::TestWithParam<GoodLogo> {};

TEST_P(GoodLogoTest, TheReaderReturnsThePictureFromTheTopRowDown) {
    const logo::LogoReading reading = logo::ReadLogo(GetParam().file);
    ASSERT_EQ(reading.problem, LogoProblem::None) << reading.detail;
    EXPECT_EQ(reading.detail, "");
    EXPECT_EQ(logo::ProblemText(reading), "");
    const logo::LogoImage expected = TestImage(GetParam().firstAnimatedEntry);
    EXPECT_EQ(reading.image.firstAnimatedEntry, expected.firstAnimatedEntry);
    EXPECT_EQ(reading.image.palette, expected.palette);
    EXPECT_EQ(reading.image.pixels, expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    LogoFile, GoodLogoTest,
    ::testing::Values(GoodLogo{"Still", TestLogoFile(0), 0},
                      GoodLogo{"MovingBar", TestLogoFile(logo::BarFirstEntry), 236},
                      GoodLogo{"LastEntryOnly", TestLogoFile(255), 255},
                      GoodLogo{"WholePalette", TestLogoFile(1), 1},
                      GoodLogo{"Version5InfoHeader", TestLogoFile(0, 124), 0},
                      GoodLogo{"BytesAfterThePixels", TestLogoFile(0, 40, 500), 0},
                      GoodLogo{"EveryColourImportant", TestLogoFile(logo::PaletteSize), 0},
                      GoodLogo{"FullPaletteOfAnotherProgram",
                               testing_support::FullPaletteLogoFile(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogoFileTest, APaletteCountOfZeroMeansAllEntries) {
    Bytes file = TestLogoFile();
    testing_support::Put32(file, 46, 0);
    EXPECT_EQ(logo::ReadLogo(file).problem, LogoProblem::None);
}

TEST(LogoFileTest, TheWriterWritesTheFileTheMachineExpectsAndTheReaderReadsItBack) {
    for (std::uint32_t first : {0u, 236u, 255u}) {
        const logo::LogoImage image = TestImage(first);
        const std::vector<std::uint8_t> written = logo::WriteLogo(image);
        EXPECT_EQ(written.size(), logo::FileSize);
        EXPECT_EQ(written, TestLogoFile(first)) << "first animated entry " << first;
        const logo::LogoReading reading = logo::ReadLogo(written);
        ASSERT_EQ(reading.problem, LogoProblem::None) << reading.detail;
        EXPECT_EQ(reading.image.palette, image.palette);
        EXPECT_EQ(reading.image.pixels, image.pixels);
        EXPECT_EQ(reading.image.firstAnimatedEntry, first);
    }
}

// After n steps, entry i of the range [first, 255] holds what entry first + (i - first + n)
// mod (256 - first) held at the start; the entries below the range never move.
TEST(LogoFileTest, EachCycleMovesTheRangeOneEntryDownAndItsLowestEntryTo255) {
    for (std::uint32_t first : {1u, 236u, 250u, 255u}) {
        const logo::Palette start = TestImage(first).palette;
        logo::Palette palette = start;
        const int length = 256 - static_cast<int>(first);
        for (int step = 1; step <= length + 2; ++step) {
            logo::CyclePalette(palette, first);
            for (int i = 0; i < logo::PaletteSize; ++i) {
                const int from = i < int(first) ? i : int(first) + (i - int(first) + step) % length;
                ASSERT_EQ(palette[i], start[from])
                    << "first " << first << ", step " << step << ", entry " << i;
            }
        }
    }
}

TEST(LogoFileTest, AStillPictureOrAnEntryBeyondThePaletteDoesNotCycle) {
    for (std::uint32_t first : {0u, 256u, 1000u}) {
        logo::Palette palette = TestImage(0).palette;
        logo::CyclePalette(palette, first);
        EXPECT_EQ(palette, TestImage(0).palette) << first;
    }
}

TEST(LogoFileTest, EveryProblemHasANameAndASummary) {
    EXPECT_EQ(logo::ProblemName(LogoProblem::None), "none");
    EXPECT_EQ(logo::ProblemSummary(LogoProblem::None), "");
    std::vector<std::string_view> names;
    for (const BadLogo& bad : testing_support::BadLogos()) {
        EXPECT_FALSE(logo::ProblemSummary(bad.problem).empty()) << bad.name;
        names.push_back(logo::ProblemName(bad.problem));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.size(), 7u) << "one name for each problem";
}

} // namespace

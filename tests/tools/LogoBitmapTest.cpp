/*
 * Checks the bytes of generated logo bitmaps against the fixed layout of headers, palette and
 * bottom-up pixel rows. Small readers fetch header numbers, palette brightness and pixels from the
 * byte vector, and the tests compare these between pictures that differ in one property. Others
 * pass the result to the logo reader or probe the limits on label, hue and important colours.
 */
#include "tools/LogoBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using tools::BuildLogoBitmap;
using tools::LogoPicture;

using Bytes = std::vector<std::uint8_t>;

// The palette follows the two headers (14 + 40 bytes), four bytes an entry: blue, green, red, 0.
constexpr std::size_t PaletteOffset = 54;

// Goes from the highest byte down, shifting earlier bytes up: 42 4D at offset 0 with width 2 gives
// 0x4D, then 0x4D42. A width above 4 would lose the high bytes, and `at` throws when the field
// runs past the end.
std::uint32_t ReadLittleEndian(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t index = width; index-- > 0;)
        value = value << 8 | bytes.at(offset + index);
    return value;
}

// The palette index of a pixel, counting rows from the top of the picture as seen.
std::uint8_t PixelSeenAt(const Bytes& bytes, int x, int yFromTop) {
    // Rows are stored bottom first, so with 400 rows the top row seen, 0, is file row 399.
    const std::size_t fileRow = logo::Height - 1 - yFromTop;
    return bytes.at(logo::PixelOffset + fileRow * logo::Width + x);
}

// Sums blue, green and red and leaves out the fourth byte, so the result lies between 0 and 765.
// Entry 2, for example, starts at byte 54 + 8 = 62.
int Brightness(const Bytes& bytes, std::uint8_t index) {
    const std::size_t entry = PaletteOffset + index * 4;
    return bytes.at(entry) + bytes.at(entry + 1) + bytes.at(entry + 2);
}

Bytes PixelData(const Bytes& bytes) {
    return Bytes(bytes.begin() + logo::PixelOffset, bytes.end());
}

// One row of the header table: `width` bytes at `offset` must read as `expected`, and `name`
// labels both the test case and a failure.
struct HeaderField {
    const char* name;
    std::size_t offset;
    std::size_t width;
    std::uint32_t expected;
};

class LogoHeaderTest : public testing::TestWithParam<HeaderField> {};

TEST_P(LogoHeaderTest, HoldsItsValueAtItsOffset) {
    const HeaderField& field = GetParam();
    // The third member is 0, which is why the table expects 0 for biClrImportant.
    const Bytes bytes = BuildLogoBitmap({"BOOT 1", 3, 0});
    EXPECT_EQ(ReadLittleEndian(bytes, field.offset, field.width), field.expected) << field.name;
}

// The sizes hang together: 54 header bytes and 256 * 4 palette bytes give the pixel offset 1078,
// and 320 * 400 = 128000 pixel bytes bring the file to 129078.
INSTANTIATE_TEST_SUITE_P(
    BitmapHeaders, LogoHeaderTest,
    testing::Values(HeaderField{"bfType", 0x00, 2, 0x4D42}, HeaderField{"bfSize", 0x02, 4, 129078},
                    HeaderField{"bfReserved", 0x06, 4, 0}, HeaderField{"bfOffBits", 0x0A, 4, 1078},
                    HeaderField{"biSize", 0x0E, 4, 40}, HeaderField{"biWidth", 0x12, 4, 320},
                    HeaderField{"biHeight", 0x16, 4, 400}, HeaderField{"biPlanes", 0x1A, 2, 1},
                    HeaderField{"biBitCount", 0x1C, 2, 8}, HeaderField{"biCompression", 0x1E, 4, 0},
                    HeaderField{"biSizeImage", 0x22, 4, 128000},
                    HeaderField{"biClrUsed", 0x2E, 4, 256},
                    HeaderField{"biClrImportant", 0x32, 4, 0}),
    [](const testing::TestParamInfo<HeaderField>& info) { return std::string(info.param.name); });

TEST(LogoBitmapTest, IsExactlyTheLogoSize) {
    EXPECT_EQ(BuildLogoBitmap({"7", 0, 0}).size(), 129078u);
    // Sixteen characters is the longest label accepted, and neither it nor the highest hue may
    // change the file size.
    EXPECT_EQ(BuildLogoBitmap({"ABCDEFGHIJKLMNOP", 11, 256}).size(), 129078u);
}

TEST(LogoBitmapTest, IsAGoodLogoToTheLogoFileReader) {
    const logo::LogoReading reading = logo::ReadLogo(BuildLogoBitmap({"GOOD", 7, 236}));
    EXPECT_EQ(reading.problem, logo::LogoProblem::None) << logo::ProblemText(reading);
    // The important-colour count given to the builder comes back from the reader as the first
    // animated entry.
    EXPECT_EQ(reading.image.firstAnimatedEntry, 236u);
}

TEST(LogoBitmapTest, ImportantColoursChangeOnlyTheirField) {
    const Bytes plain = BuildLogoBitmap({"WAIT", 5, 0});
    const Bytes withImportant = BuildLogoBitmap({"WAIT", 5, 16});
    EXPECT_EQ(ReadLittleEndian(withImportant, 0x32, 4), 16u);
    Bytes restored = withImportant;
    // Zeroing the four bytes of the field must give back the plain picture, which proves that no
    // other byte changed.
    std::fill_n(restored.begin() + 0x32, 4, 0);
    EXPECT_EQ(restored, plain);
}

TEST(LogoBitmapTest, DifferentLabelsGiveDifferentPixels) {
    // The hue is the same in both, so a difference in the pixels can come only from the label.
    EXPECT_NE(PixelData(BuildLogoBitmap({"BOOT 1", 2, 0})),
              PixelData(BuildLogoBitmap({"BOOT 2", 2, 0})));
}

TEST(LogoBitmapTest, DifferentHuesGiveDifferentPalettes) {
    const Bytes first = BuildLogoBitmap({"OLD", 0, 0});
    const Bytes second = BuildLogoBitmap({"OLD", 4, 0});
    // Compares bytes 54 up to 1078 only, the palette without headers or pixels.
    EXPECT_FALSE(std::equal(first.begin() + PaletteOffset, first.begin() + logo::PixelOffset,
                            second.begin() + PaletteOffset));
}

TEST(LogoBitmapTest, GradientIsDarkAtTheTopOfThePicture) {
    const Bytes bytes = BuildLogoBitmap({"7", 3, 0});
    // Pixels are palette indices, so the gradient shows only once each index is looked up in the
    // palette.
    EXPECT_LT(Brightness(bytes, PixelSeenAt(bytes, 0, 0)),
              Brightness(bytes, PixelSeenAt(bytes, 0, logo::Height - 1)));
}

// A "7" has a full bar at the top and a single stroke left of its middle at the bottom; a
// picture stored upside down or mirrored breaks one of the two.
TEST(LogoBitmapTest, LabelIsRightSideUpAndNotMirrored) {
    const Bytes bytes = BuildLogoBitmap({"7", 3, 0});
    std::vector<std::vector<int>> labelColumnsByRow;
    for (int y = 0; y < logo::Height; ++y) {
        std::vector<int> columns;
        for (int x = 0; x < logo::Width; ++x)
            if (PixelSeenAt(bytes, x, y) == tools::LabelIndex)
                columns.push_back(x);
        // Rows without label pixels are dropped, so the first and last entries are the top and
        // bottom rows of the glyph itself.
        if (!columns.empty())
            labelColumnsByRow.push_back(columns);
    }
    ASSERT_FALSE(labelColumnsByRow.empty());
    const std::vector<int>& top = labelColumnsByRow.front();
    const std::vector<int>& bottom = labelColumnsByRow.back();
    // Upside down, the narrow stroke would come first and this would fail.
    EXPECT_GT(top.size(), 3 * bottom.size());
    // The full top bar spans the glyph, so its ends give the middle: columns 100 to 219 would give
    // 159.
    const int glyphMiddle = (top.front() + top.back()) / 2;
    // Columns were collected left to right, so `back` is the stroke's rightmost pixel; mirrored,
    // it would lie right of the middle.
    EXPECT_LT(bottom.back(), glyphMiddle);
}

TEST(LogoBitmapTest, AcceptsTheDrawableCharacters) {
    EXPECT_EQ(tools::PictureError({"SHUTDOWN 3", 0, 0}), std::nullopt);
    // The label is seven literal characters, not a range, and hue 11 and count 256 are the upper
    // limits.
    EXPECT_EQ(tools::PictureError({"A-Z 0-9", 11, 256}), std::nullopt);
}

TEST(LogoBitmapTest, RejectsWhatItCannotDraw) {
    // Each entry breaks one rule: empty, lower case, 17 characters, a full stop, hue below 0, hue
    // above 11, count above 256.
    const LogoPicture bad[] = {
        {"", 0, 0},   {"boot", 0, 0}, {"ABCDEFGHIJKLMNOPQ", 0, 0}, {"A.B", 0, 0}, {"A", -1, 0},
        {"A", 12, 0}, {"A", 0, 257},
    };
    for (const LogoPicture& picture : bad) {
        SCOPED_TRACE(picture.label + " hue " + std::to_string(picture.hue) + " important " +
                     std::to_string(picture.importantColours));
        EXPECT_NE(tools::PictureError(picture), std::nullopt);
        // The builder must refuse the same pictures that `PictureError` reports, so a caller that
        // skips the check gets an exception instead of a bitmap.
        EXPECT_THROW(BuildLogoBitmap(picture), std::invalid_argument);
    }
}

TEST(LogoBitmapTest, DefaultHueIsAValidHue) {
    // The labels run from one character to the full sixteen, so the range must hold whatever the
    // length.
    for (const char* label : {"A", "OLD", "BOOT 1", "ZZZZZZZZZZZZZZZZ"}) {
        const int hue = tools::DefaultHue(label);
        EXPECT_GE(hue, 0) << label;
        EXPECT_LT(hue, tools::HueCount) << label;
    }
}

} // namespace

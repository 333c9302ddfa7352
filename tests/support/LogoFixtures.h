#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/LogoFile.h"

// Logo files for tests, built field by field rather than by the engine's writer, so that the
// reader is tested against an independent picture of the format; and the table of files that the
// machine would not show well, each with the problem the reader must find.

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = value & 0xff;
    bytes[at + 1] = value >> 8 & 0xff;
}

inline void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xffff);
    Put16(bytes, at + 2, value >> 16);
}

// The colour of palette entry i in the test logos: every entry differs from every other.
inline logo::Rgb TestColour(int entry) {
    return {static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(255 - entry),
            static_cast<std::uint8_t>(entry * 7)};
}

// The palette index of the test logos' pixel (x, y), counted from the top: the top rows run
// through all indices, and the bottom 20 rows hold the moving bar's entries 236 to 255.
inline std::uint8_t TestPixel(int x, int y) {
    if (y >= logo::Height - 20)
        return static_cast<std::uint8_t>(logo::BarFirstEntry + x % 20);
    return static_cast<std::uint8_t>((x + 3 * y) % 256);
}

// The picture of the test logos, as the reader should return it.
inline logo::LogoImage TestImage(std::uint32_t firstAnimatedEntry) {
    logo::LogoImage image;
    for (int i = 0; i < logo::PaletteSize; ++i)
        image.palette[i] = TestColour(i);
    for (int y = 0; y < logo::Height; ++y)
        for (int x = 0; x < logo::Width; ++x)
            image.pixels[std::size_t(y) * logo::Width + x] = TestPixel(x, y);
    image.firstAnimatedEntry = firstAnimatedEntry;
    return image;
}

// A good logo file: a bitmap file header, an info header of infoSize bytes, 256 palette entries
// and the pixels from the bottom row up, with `trailing` zero bytes after them.
inline Bytes TestLogoFile(std::uint32_t firstAnimatedEntry = 0, std::uint32_t infoSize = 40,
                          std::size_t trailing = 0) {
    const std::size_t pixelOffset = 14 + infoSize + 256 * 4;
    const std::size_t size = pixelOffset + logo::Width * logo::Height;
    Bytes bytes(size + trailing);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, static_cast<std::uint32_t>(size));
    Put32(bytes, 10, static_cast<std::uint32_t>(pixelOffset));
    Put32(bytes, 14, infoSize);
    Put32(bytes, 18, logo::Width);
    Put32(bytes, 22, logo::Height);
    Put16(bytes, 26, 1);
    Put16(bytes, 28, 8);
    Put32(bytes, 34, logo::Width * logo::Height);
    Put32(bytes, 46, 256);
    Put32(bytes, 50, firstAnimatedEntry);
    for (int i = 0; i < 256; ++i) {
        const logo::Rgb colour = TestColour(i);
        const std::size_t entry = 14 + infoSize + 4 * std::size_t(i);
        bytes[entry] = colour.blue;
        bytes[entry + 1] = colour.green;
        bytes[entry + 2] = colour.red;
    }
    for (int y = 0; y < logo::Height; ++y)
        for (int x = 0; x < logo::Width; ++x)
            bytes[pixelOffset + std::size_t(logo::Height - 1 - y) * logo::Width + x] =
                TestPixel(x, y);
    return bytes;
}

// A logo as other programs write one (ImageMagick's "-compress none", for one): a 124-byte info
// header, and all 256 colours used and important, which leaves no palette entry to cycle;
// 129,162 bytes.
inline Bytes FullPaletteLogoFile() {
    return TestLogoFile(logo::PaletteSize, 124);
}

// The logo's picture saved as a 24-bit bitmap, the most common mistake: 384,054 bytes.
inline Bytes TrueColourBitmapFile() {
    Bytes bytes(14 + 40 + std::size_t{logo::Width} * logo::Height * 3);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
    Put32(bytes, 10, 14 + 40);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, logo::Width);
    Put32(bytes, 22, logo::Height);
    Put16(bytes, 26, 1);
    Put16(bytes, 28, 24);
    return bytes;
}

// A file that the machine would not show well.
struct BadLogo {
    const char* name;
    std::function<void(Bytes&)> spoil; // applied to a good logo file
    logo::LogoProblem problem;
    std::string detail;
};

inline const std::vector<BadLogo>& BadLogos() {
    using logo::LogoProblem;
    static const std::vector<BadLogo> table = {
        {"Empty", [](Bytes& b) { b.clear(); }, LogoProblem::NotABitmap, "no bitmap file header"},
        {"NotABitmap", [](Bytes& b) { b[0] = 0x89; }, LogoProblem::NotABitmap,
         "no bitmap file header"},
        {"CoreHeader", [](Bytes& b) { Put32(b, 14, 12); }, LogoProblem::NotABitmap,
         "a 12-byte info header"},
        {"PixelsInsideHeaders", [](Bytes& b) { Put32(b, 10, 40); }, LogoProblem::NotABitmap,
         "pixels at offset 40, inside the headers"},
        {"TooShort", [](Bytes& b) { b.resize(40); }, LogoProblem::CutShort,
         "the file ends after 40 bytes, inside its headers"},
        {"WrongDimensions",
         [](Bytes& b) {
             Put32(b, 18, 640);
             Put32(b, 22, 480);
         },
         LogoProblem::WrongDimensions, "640 x 480 pixels"},
        {"TopDown", [](Bytes& b) { Put32(b, 22, static_cast<std::uint32_t>(-400)); },
         LogoProblem::WrongDimensions, "320 x 400 pixels, rows from the top"},
        {"Depth24", [](Bytes& b) { Put16(b, 28, 24); }, LogoProblem::WrongDepth,
         "24 bits per pixel"},
        {"TwoPlanes", [](Bytes& b) { Put16(b, 26, 2); }, LogoProblem::WrongDepth,
         "8 bits per pixel in 2 planes"},
        {"Rle8", [](Bytes& b) { Put32(b, 30, 1); }, LogoProblem::Compressed, "RLE8-compressed"},
        {"Rle4OfSixteenColours",
         [](Bytes& b) {
             Put16(b, 28, 4);
             Put32(b, 30, 2);
         },
         LogoProblem::WrongDepth, "4 bits per pixel"},
        {"Rle4At8Bits", [](Bytes& b) { Put32(b, 30, 2); }, LogoProblem::Compressed,
         "RLE4-compressed"},
        {"PaletteOf16", [](Bytes& b) { Put32(b, 46, 16); }, LogoProblem::PaletteShort,
         "16 palette entries"},
        {"PaletteOverlapsPixels", [](Bytes& b) { Put32(b, 10, 54 + 64); },
         LogoProblem::PaletteShort, "room for 16 palette entries before the pixels"},
        {"AnimationFrom257", [](Bytes& b) { Put32(b, 50, 257); }, LogoProblem::AnimationOutOfRange,
         "animation from entry 257"},
        {"AnimationFrom1000", [](Bytes& b) { Put32(b, 50, 1000); },
         LogoProblem::AnimationOutOfRange, "animation from entry 1000"},
        {"PixelsCutShort", [](Bytes& b) { b.resize(b.size() - 100); }, LogoProblem::CutShort,
         "the file ends after 128978 bytes, its pixels need 129078"},
        {"PixelsPastTheEnd", [](Bytes& b) { Put32(b, 10, 1078 + 1000); }, LogoProblem::CutShort,
         "the file ends after 129078 bytes, its pixels need 130078"},
        {"PaletteCutShort", [](Bytes& b) { b.resize(600); }, LogoProblem::CutShort,
         "the file ends after 600 bytes, its palette needs 1078"},
    };
    return table;
}

// Test names for the table's rows in failure messages.
inline void PrintTo(const BadLogo& bad, std::ostream* out) {
    *out << bad.name;
}

inline Bytes BadLogoFile(const BadLogo& bad) {
    Bytes bytes = TestLogoFile(logo::BarFirstEntry);
    bad.spoil(bytes);
    return bytes;
}

} // namespace testing_support

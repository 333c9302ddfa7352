#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The one picture format that Windows 9x shows at boot and shut-down: a Windows bitmap of
// 320 x 400 pixels, 8 bits per pixel, uncompressed, with 256 palette entries; 129,078 bytes.
// The screen stretches it to twice its width and fills the border with palette entry 0. When
// the info header's biClrImportant is not zero, the machine cycles the palette from that entry
// to 255; 256, which other programs write for a full palette, leaves nothing to cycle. Any info
// header of 40 bytes or more will do (ImageMagick writes one of 124, which makes the file 129,162
// bytes long): the palette follows it. This unit reads, judges and writes such files in memory; it
// never opens a file.

namespace logo {

inline constexpr int Width = 320;
inline constexpr int Height = 400;
inline constexpr int PaletteSize = 256;
inline constexpr std::size_t HeaderSize = 14 + 40;
inline constexpr std::size_t PixelOffset = HeaderSize + PaletteSize * 4;
inline constexpr std::size_t FileSize = PixelOffset + std::size_t{Width} * Height;
// The file offset of biClrImportant, the first animated palette entry.
inline constexpr std::size_t AnimationFieldOffset = 0x32;
// The stock start-up logo animates its last 20 entries: the moving bar.
inline constexpr std::uint32_t BarFirstEntry = 236;

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

using Palette = std::array<Rgb, PaletteSize>;

// A logo as the machine sees it: palette indices in rows from the top, Width x Height of them.
struct LogoImage {
    Palette palette{};
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t{Width} * Height);
    // The first animated palette entry, or 0 for a still picture.
    std::uint32_t firstAnimatedEntry = 0;
};

// Why a file would not show well at boot.
enum class LogoProblem {
    None,
    NotABitmap,          // no bitmap file or info header, or pixels inside the headers
    WrongDimensions,     // not 320 x 400, bottom-up
    WrongDepth,          // not one plane of 8 bits per pixel
    Compressed,          // RLE or another compression
    PaletteShort,        // fewer than 256 palette entries, or fewer before the pixels
    AnimationOutOfRange, // biClrImportant is beyond 256
    CutShort,            // the headers, the palette or the pixels run past the end of the file
};

struct LogoReading {
    LogoProblem problem = LogoProblem::None;
    // What was found, for the user: "RLE8-compressed", "640 x 480 pixels", ... Empty when the
    // file is good.
    std::string detail;
    // The info header's depth and compression, once the headers could be read; 0 before.
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    // The picture; only meaningful when problem is None.
    LogoImage image;
};

// Reads the bytes of a file. A good logo has no problem and the picture; otherwise the first
// problem found, in the order of the enumeration, with its detail. A file that ends inside its
// headers cannot be judged further and is cut short.
LogoReading ReadLogo(std::span<const std::uint8_t> file);

// What a problem is, in a few words for the user ("compressed"); empty for None.
std::string_view ProblemSummary(LogoProblem problem);
// A name for the problem that tools can rely on ("compressed", "cut-short"); "none" for None.
std::string_view ProblemName(LogoProblem problem);
// The problem of a reading with its detail, for the user: "compressed (RLE8-compressed)".
std::string ProblemText(const LogoReading& reading);

// The bytes of a good logo file, FileSize of them.
std::vector<std::uint8_t> WriteLogo(const LogoImage& image);

// One step of the machine's palette animation: every entry from firstEntry to 255 moves one
// place down, and the entry at firstEntry moves to 255. Does nothing when firstEntry is 0 or
// beyond the palette.
void CyclePalette(Palette& palette, std::uint32_t firstEntry);

} // namespace logo

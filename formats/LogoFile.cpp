/*
 * Judges the bytes of a boot logo bitmap, decodes a good one into a palette and rows from the top,
 * and builds the file again from such a picture. ReadLogo first refuses bytes whose headers cannot
 * be read, then loads the fields into a Header, has JudgeHeader look at them, and copies palette
 * and pixels once the file's length has been checked against both. A refusal travels as a
 * LogoReading made by Problem, a passed check as a default one whose problem is None. The
 * functions at the end put a problem into words from one table and step the palette animation.
 */
#include "formats/LogoFile.h"

#include <algorithm>
#include <cstring>

#include "base/Bytes.h"

namespace logo {
namespace {

constexpr std::uint32_t InfoHeaderSize = 40;
constexpr std::uint32_t RowBytes = Width; // 320 bytes: already a multiple of four.
constexpr std::uint32_t CompressionRle8 = 1;
constexpr std::uint32_t CompressionRle4 = 2;

// The header fields that decide whether the machine can show the file.
struct Header {
    std::uint32_t infoSize;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t planes;
    std::uint32_t bitsPerPixel;
    std::uint32_t compression;
    std::uint32_t coloursUsed;
    std::uint32_t firstAnimatedEntry;
    std::uint32_t pixelOffset;
};

// Needs at least HeaderSize bytes, which ReadLogo checks first: the field at offset 50 ends at
// byte 54. The initializers follow the order of Header's fields, not of the offsets, so the two
// must change together. Width and height are signed because a bitmap marks rows stored from the
// top with a negative height.
Header ReadHeader(std::span<const std::uint8_t> file) {
    return {base::LoadLe32(file, 14),
            static_cast<std::int32_t>(base::LoadLe32(file, 18)),
            static_cast<std::int32_t>(base::LoadLe32(file, 22)),
            base::LoadLe16(file, 26),
            base::LoadLe16(file, 28),
            base::LoadLe32(file, 30),
            base::LoadLe32(file, 46),
            base::LoadLe32(file, AnimationFieldOffset),
            base::LoadLe32(file, 10)};
}

std::string CompressionName(std::uint32_t compression) {
    if (compression == CompressionRle8)
        return "RLE8-compressed";
    if (compression == CompressionRle4)
        return "RLE4-compressed";
    return "compressed (method " + std::to_string(compression) + ")";
}

// A default reading comes with a blank picture of 128,000 pixels; clearing it keeps a refusal from
// looking like a black logo.
LogoReading Problem(LogoProblem problem, std::string detail) {
    LogoReading reading;
    reading.problem = problem;
    reading.detail = std::move(detail);
    reading.image.pixels.clear();
    return reading;
}

// The palette follows the info header, whatever its size.
std::uint64_t PaletteOffset(const Header& header) {
    // The sum is made in 64 bits: an info size of 4,294,967,295 would wrap to offset 13 in 32 bits
    // and slip past ReadLogo's check of the pixel offset.
    return 14 + std::uint64_t{header.infoSize};
}

// Whether the pixels, which start after the headers, leave room for the whole palette.
LogoReading JudgePaletteRoom(const Header& header) {
    // The subtraction cannot wrap, because ReadLogo has already refused pixels that start before
    // the palette. With a 40-byte info header, pixels at 1078 leave (1078 - 54) / 4 = 256 entries,
    // and pixels at 118 leave 16.
    const std::uint64_t entries = (header.pixelOffset - PaletteOffset(header)) / 4;
    if (entries < PaletteSize)
        return Problem(LogoProblem::PaletteShort, "room for " + std::to_string(entries) +
                                                      " palette entries before the pixels");
    return {};
}

// The first problem of the header, or None.
LogoReading JudgeHeader(const Header& header) {
    // The order of the checks decides which problem is reported when there are several: a 640 x
    // 480 file with RLE8 compression is refused for its dimensions.
    if (header.width != Width || header.height != Height) {
        // The height is widened before it is negated, since -2,147,483,648 has no positive
        // counterpart in 32 bits.
        std::string detail = std::to_string(header.width) + " x " +
                             std::to_string(header.height < 0 ? -std::int64_t{header.height}
                                                              : std::int64_t{header.height}) +
                             " pixels";
        if (header.height < 0)
            detail += ", rows from the top";
        return Problem(LogoProblem::WrongDimensions, std::move(detail));
    }
    if (header.planes != 1 || header.bitsPerPixel != 8) {
        std::string detail = std::to_string(header.bitsPerPixel) + " bits per pixel";
        if (header.planes != 1)
            detail += " in " + std::to_string(header.planes) + " planes";
        return Problem(LogoProblem::WrongDepth, std::move(detail));
    }
    if (header.compression != 0)
        return Problem(LogoProblem::Compressed, CompressionName(header.compression));
    // Zero means the full 256 entries at this depth, so it passes. A count above 256 passes too,
    // as ReadLogo takes the first 256 entries.
    if (header.coloursUsed != 0 && header.coloursUsed < PaletteSize)
        return Problem(LogoProblem::PaletteShort,
                       std::to_string(header.coloursUsed) + " palette entries");
    if (LogoReading judged = JudgePaletteRoom(header); judged.problem != LogoProblem::None)
        return judged;
    // 256 itself passes here; ReadLogo turns it into 0, a still picture.
    if (header.firstAnimatedEntry > PaletteSize)
        return Problem(LogoProblem::AnimationOutOfRange,
                       "animation from entry " + std::to_string(header.firstAnimatedEntry));
    return {};
}

} // namespace

LogoReading ReadLogo(std::span<const std::uint8_t> file) {
    // The length is tested first, so that an empty or one-byte file is refused before its bytes
    // are indexed.
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
        return Problem(LogoProblem::NotABitmap, "no bitmap file header");
    // The size of the info header tells its kind, and a header too old for the machine says more
    // than where the file ends.
    constexpr std::size_t InfoSizeEnd = 14 + 4;
    if (file.size() >= InfoSizeEnd && base::LoadLe32(file, 14) < InfoHeaderSize)
        return Problem(LogoProblem::NotABitmap,
                       "a " + std::to_string(base::LoadLe32(file, 14)) + "-byte info header");
    if (file.size() < HeaderSize)
        return Problem(LogoProblem::CutShort, "the file ends after " + std::to_string(file.size()) +
                                                  " bytes, inside its headers");
    const Header header = ReadHeader(file);
    // Guards the unsigned subtraction in JudgePaletteRoom. Pixels directly at the palette's offset
    // pass here and are refused there, with room for 0 entries.
    if (header.pixelOffset < PaletteOffset(header))
        return Problem(LogoProblem::NotABitmap, "pixels at offset " +
                                                    std::to_string(header.pixelOffset) +
                                                    ", inside the headers");
    if (LogoReading judged = JudgeHeader(header); judged.problem != LogoProblem::None) {
        judged.bitsPerPixel = header.bitsPerPixel;
        judged.compression = header.compression;
        return judged;
    }

    // The pixels follow the whole palette (JudgeHeader saw to that), so they end last.
    const std::uint64_t paletteOffset = PaletteOffset(header);
    const std::uint64_t paletteEnd = paletteOffset + PaletteSize * 4;
    // 64 bits again, so that an offset near the 32-bit limit cannot wrap to a small end. For a
    // 40-byte info header and a full palette the end is 1078 + 128,000 = 129,078.
    const std::uint64_t pixelEnd = std::uint64_t{header.pixelOffset} + RowBytes * Height;
    if (pixelEnd > file.size()) {
        // Names the part that is cut first: a file of 1,000 bytes lacks some of a palette that
        // ends at 1078, while one of 100,000 bytes lacks pixels.
        const bool paletteCut = paletteEnd > file.size();
        return Problem(LogoProblem::CutShort,
                       "the file ends after " + std::to_string(file.size()) + " bytes, its " +
                           (paletteCut ? "palette needs " : "pixels need ") +
                           std::to_string(paletteCut ? paletteEnd : pixelEnd));
    }

    LogoReading reading;
    // The compression keeps its default of 0, the one value that JudgeHeader lets through.
    reading.bitsPerPixel = header.bitsPerPixel;
    // 256, "every colour is important", is what other programs write for a full palette: the
    // range from 256 to 255 is empty, so nothing cycles.
    reading.image.firstAnimatedEntry =
        header.firstAnimatedEntry == PaletteSize ? 0 : header.firstAnimatedEntry;
    for (int i = 0; i < PaletteSize; ++i) {
        const std::size_t entry = paletteOffset + 4 * std::size_t(i);
        // An entry is stored as blue, green, red and a fourth byte that is ignored, hence the
        // reversed indices.
        reading.image.palette[i] = {file[entry + 2], file[entry + 1], file[entry]};
    }
    // Rows are stored from the bottom up.
    for (int row = 0; row < Height; ++row) {
        // With pixels at 1078, row 0 comes from 1078 + 320 * 399 = 128,758 and row 399 from 1078
        // itself.
        const std::size_t stored = header.pixelOffset + std::size_t{RowBytes} * (Height - 1 - row);
        std::memcpy(reading.image.pixels.data() + std::size_t{Width} * row, file.data() + stored,
                    Width);
    }
    return reading;
}

// The picture must hold Width x Height pixels, because the copy below does not check; the image in
// a refused reading has none.
std::vector<std::uint8_t> WriteLogo(const LogoImage& image) {
    // The vector starts out as zeros, which supplies what is not stored below: no compression, the
    // reserved fields, the resolution and the fourth byte of the palette entries.
    std::vector<std::uint8_t> file(FileSize);
    file[0] = 'B';
    file[1] = 'M';
    base::StoreLe32(file, 2, FileSize);
    base::StoreLe32(file, 10, PixelOffset);
    base::StoreLe32(file, 14, InfoHeaderSize);
    base::StoreLe32(file, 18, Width);
    // The positive height declares rows from the bottom up, so it has to agree with the reversed
    // copy at the end.
    base::StoreLe32(file, 22, Height);
    base::StoreLe16(file, 26, 1);
    base::StoreLe16(file, 28, 8);
    base::StoreLe32(file, 34, RowBytes * Height);
    base::StoreLe32(file, 46, PaletteSize);
    base::StoreLe32(file, AnimationFieldOffset, image.firstAnimatedEntry);
    for (int i = 0; i < PaletteSize; ++i) {
        // Entry 236, for example, starts at 54 + 4 * 236 = 998.
        const std::size_t entry = HeaderSize + 4 * std::size_t(i);
        file[entry] = image.palette[i].blue;
        file[entry + 1] = image.palette[i].green;
        file[entry + 2] = image.palette[i].red;
    }
    for (int row = 0; row < Height; ++row) {
        std::memcpy(file.data() + PixelOffset + std::size_t{RowBytes} * (Height - 1 - row),
                    image.pixels.data() + std::size_t{Width} * row, Width);
    }
    return file;
}

namespace {

struct ProblemWords {
    LogoProblem problem;
    std::string_view name;
    std::string_view summary;
};

constexpr ProblemWords Words[] = {
    {LogoProblem::None, "none", ""},
    {LogoProblem::NotABitmap, "not-a-bitmap", "not a Windows bitmap"},
    {LogoProblem::WrongDimensions, "wrong-dimensions", "not 320 x 400 pixels from the bottom up"},
    {LogoProblem::WrongDepth, "wrong-depth", "not 8 bits per pixel"},
    {LogoProblem::Compressed, "compressed", "compressed, which the machine does not show"},
    {LogoProblem::PaletteShort, "palette-short", "palette short of 256 entries"},
    {LogoProblem::AnimationOutOfRange, "animation-out-of-range", "animation index out of range"},
    {LogoProblem::CutShort, "cut-short", "cut short"},
};

// The result of the search is used without a test for the end, so every LogoProblem needs its row
// in Words; a new enumerator must be added there too. The order of the rows does not matter.
const ProblemWords& WordsFor(LogoProblem problem) {
    return *std::find_if(std::begin(Words), std::end(Words),
                         [problem](const ProblemWords& words) { return words.problem == problem; });
}

} // namespace

std::string_view ProblemSummary(LogoProblem problem) {
    return WordsFor(problem).summary;
}

std::string_view ProblemName(LogoProblem problem) {
    return WordsFor(problem).name;
}

// A good reading gives an empty text, since its summary and its detail are both empty.
std::string ProblemText(const LogoReading& reading) {
    std::string text(ProblemSummary(reading.problem));
    if (!reading.detail.empty())
        text.append(" (").append(reading.detail).append(")");
    return text;
}

void CyclePalette(Palette& palette, std::uint32_t firstEntry) {
    if (firstEntry == 0 || firstEntry >= PaletteSize)
        return;
    // After 256 - firstEntry steps the palette is back where it began, 20 steps for entry 236.
    // With 255 the range holds a single entry and stays as it is.
    std::rotate(palette.begin() + firstEntry, palette.begin() + firstEntry + 1, palette.end());
}

} // namespace logo

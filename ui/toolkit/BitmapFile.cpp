#include "ui/toolkit/BitmapFile.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "base/Bytes.h"
#include "platform/PlatformError.h"
#include "platform/SmallFile.h"

namespace {

[[noreturn]] void NotValid() {
    throw platform::PlatformError("Bitmap image is not valid");
}

// Offsets of the header fields looked at here, and the compressions that are none.
constexpr std::size_t PixelOffsetField = 10;
constexpr std::size_t InfoHeaderSizeField = 14;
constexpr std::size_t WidthField = 18;
constexpr std::size_t HeightField = 22;
constexpr std::size_t PlanesField = 26;
constexpr std::size_t BitCountField = 28;
constexpr std::size_t CompressionField = 30;
constexpr std::size_t ColoursUsedField = 46;
constexpr std::uint32_t InfoHeaderSize = 40;
// The file header and the information header, after which the palette follows.
constexpr std::size_t PaletteField = InfoHeaderSizeField + InfoHeaderSize;
constexpr std::uint32_t Uncompressed = 0;
constexpr std::uint32_t BitFields = 3;

// What Qt's reader lets pass and the system's loader does not: pixels that would start beyond
// the end of the file, and compressed rows stored top-down (compression is for bottom-up rows
// only).
void CheckLayout(std::span<const std::uint8_t> file, QSize declared) {
    if (file.size() < InfoHeaderSizeField + 4 ||
        base::LoadLe32(file, PixelOffsetField) >= file.size())
        NotValid();
    const bool infoHeader = base::LoadLe32(file, InfoHeaderSizeField) >= InfoHeaderSize &&
                            file.size() >= InfoHeaderSizeField + InfoHeaderSize;
    const std::uint32_t compression = infoHeader ? base::LoadLe32(file, CompressionField) : 0;
    if (compression != Uncompressed && compression != BitFields && declared.height() < 0)
        NotValid();
}

// A picture of 256 colours at most, one byte a pixel, without compression and with all its rows
// in the file, as every logo is, decoded here: Qt's reader would first look through the image
// plug-ins and go through a paletted copy of the picture. Nothing for any other file, which Qt's
// reader then decides on. The colours are Qt's for the same file, an index beyond the palette
// black as Qt converts it.
std::optional<QImage> DecodeUncompressed8Bit(std::span<const std::uint8_t> file) {
    if (file.size() < PaletteField || file[0] != 'B' || file[1] != 'M' ||
        base::LoadLe32(file, InfoHeaderSizeField) != InfoHeaderSize ||
        base::LoadLe16(file, PlanesField) != 1 || base::LoadLe16(file, BitCountField) != 8 ||
        base::LoadLe32(file, CompressionField) != Uncompressed)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(base::LoadLe32(file, WidthField));
    const auto height = static_cast<std::int32_t>(base::LoadLe32(file, HeightField));
    const std::uint32_t coloursUsed = base::LoadLe32(file, ColoursUsedField);
    const std::size_t colours = coloursUsed == 0 ? 256 : coloursUsed;
    const std::size_t pixelOffset = base::LoadLe32(file, PixelOffsetField);
    const std::int64_t rows = std::abs(std::int64_t{height});
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 3) / 4 * 4;
    if (width <= 0 || rows == 0 || width * rows > MaxPreviewPixels || colours > 256 ||
        pixelOffset < PaletteField + colours * 4 ||
        pixelOffset + rowBytes * static_cast<std::size_t>(rows) > file.size())
        return std::nullopt;
    QRgb palette[256];
    std::fill(std::begin(palette), std::end(palette), qRgb(0, 0, 0));
    for (std::size_t i = 0; i < colours; ++i) {
        const std::uint8_t* entry = &file[PaletteField + i * 4];
        palette[i] = qRgb(entry[2], entry[1], entry[0]);
    }
    QImage image(width, static_cast<int>(rows), QImage::Format_RGB32);
    for (int row = 0; row < rows; ++row) {
        const std::uint8_t* pixels = &file[pixelOffset + rowBytes * static_cast<std::size_t>(row)];
        // Rows are stored from the bottom up unless the height is negative.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(height > 0 ? rows - 1 - row : row));
        for (int x = 0; x < width; ++x)
            line[x] = palette[pixels[x]];
    }
    return image;
}

// Qt's reader takes a file that ends early for a whole one and leaves the missing pixels as
// they happen to be. So it reads the file with bytes of our own after its end: a reader that
// read any of them read a file cut short.
constexpr qsizetype Overrun = 4;

} // namespace

QImage DecodeBitmap(std::span<const std::uint8_t> file) {
    if (file.size() > MaxPreviewFileBytes)
        NotValid();
    if (std::optional<QImage> picture = DecodeUncompressed8Bit(file))
        return *std::move(picture);
    QByteArray bytes(reinterpret_cast<const char*>(file.data()),
                     static_cast<qsizetype>(file.size()));
    bytes.append(Overrun, '\0');
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // A preview is a bitmap or nothing: asking every image plug-in whether it reads the bytes
    // would load them all, with their libraries, before the window could first be drawn.
    reader.setAutoDetectImageFormat(false);
    // The declared size comes from the header alone (a negative height marks rows stored from
    // the top): a picture too large for a preview is refused before any of it is allocated.
    const QSize declared = reader.size();
    const std::int64_t pixels = std::int64_t{declared.width()} * std::abs(declared.height());
    if (declared.width() <= 0 || pixels == 0 || pixels > MaxPreviewPixels)
        NotValid();
    CheckLayout(file, declared);
    // Compressed rows may skip pixels, which Qt's reader leaves as the memory held them: the
    // reader fills a picture of the right size and form if given one, and this one starts at
    // palette entry 0.
    QImage image(declared.width(), std::abs(declared.height()), reader.imageFormat());
    image.fill(0);
    if (!reader.read(&image) || image.isNull() || buffer.pos() > static_cast<qint64>(file.size()))
        NotValid();
    return std::move(image).convertToFormat(QImage::Format_RGB32);
}

QImage LoadBitmapFile(std::string_view windowsPath) {
    return DecodeBitmap(platform::ReadSmallFile(windowsPath, MaxPreviewFileBytes));
}

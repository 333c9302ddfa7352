#include "ui/toolkit/BitmapFile.h"

#include <cstdlib>
#include <optional>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "base/Bytes.h"
#include "formats/LogoFile.h"
#include "platform/error/PlatformError.h"
#include "platform/rtl/SmallFile.h"

namespace {

[[noreturn]] void NotValid() {
    throw platform::PlatformError("Bitmap image is not valid");
}

// Offsets of the header fields looked at here, and the compressions that are none.
constexpr std::size_t PixelOffsetField = 10;
constexpr std::size_t InfoHeaderSizeField = 14;
constexpr std::size_t CompressionField = 30;
constexpr std::uint32_t InfoHeaderSize = 40;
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

// A logo, as the machine reads it (logo::ReadLogo), in the colours of its palette: Qt's reader
// would first go through a paletted copy of the picture. Nothing for any other file, which Qt's
// reader then decides on.
std::optional<QImage> DecodeLogo(std::span<const std::uint8_t> file) {
    const logo::LogoReading reading = logo::ReadLogo(file);
    if (reading.problem != logo::LogoProblem::None)
        return std::nullopt;
    QRgb palette[logo::PaletteSize];
    for (int i = 0; i < logo::PaletteSize; ++i) {
        const logo::Rgb& colour = reading.image.palette[static_cast<std::size_t>(i)];
        palette[i] = qRgb(colour.red, colour.green, colour.blue);
    }
    QImage image(logo::Width, logo::Height, QImage::Format_RGB32);
    const std::uint8_t* pixels = reading.image.pixels.data();
    for (int row = 0; row < logo::Height; ++row, pixels += logo::Width) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int x = 0; x < logo::Width; ++x)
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
    if (std::optional<QImage> picture = DecodeLogo(file))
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

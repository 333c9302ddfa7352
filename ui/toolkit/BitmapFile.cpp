#include "ui/toolkit/BitmapFile.h"

#include <cstdlib>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "platform/PlatformError.h"
#include "platform/SmallFile.h"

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

std::uint32_t ReadLe(std::span<const std::uint8_t> file, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | file[at + i];
    return value;
}

// What Qt's reader lets pass and the system's loader does not: pixels that would start beyond
// the end of the file, and compressed rows stored top-down (compression is for bottom-up rows
// only).
void CheckLayout(std::span<const std::uint8_t> file, QSize declared) {
    if (file.size() < InfoHeaderSizeField + 4 || ReadLe(file, PixelOffsetField, 4) >= file.size())
        NotValid();
    const bool infoHeader = ReadLe(file, InfoHeaderSizeField, 4) >= InfoHeaderSize &&
                            file.size() >= InfoHeaderSizeField + InfoHeaderSize;
    const std::uint32_t compression = infoHeader ? ReadLe(file, CompressionField, 4) : 0;
    if (compression != Uncompressed && compression != BitFields && declared.height() < 0)
        NotValid();
}

// Qt's reader takes a file that ends early for a whole one and leaves the missing pixels as
// they happen to be. So it reads the file with bytes of our own after its end: a reader that
// read any of them read a file cut short.
constexpr qsizetype Overrun = 4;

} // namespace

QImage DecodeBitmap(std::span<const std::uint8_t> file) {
    if (file.size() > MaxPreviewFileBytes)
        NotValid();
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

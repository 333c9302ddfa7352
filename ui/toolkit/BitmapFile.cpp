#include "ui/toolkit/BitmapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/PlatformError.h"
#include "platform/UniqueFd.h"

namespace {

constexpr std::size_t FileHeaderSize = 14;
constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;
enum Compression : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2 };

[[noreturn]] void NotValid() {
    throw platform::PlatformError("Bitmap image is not valid");
}

// Little-endian reads that refuse to run past the end of the file.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint32_t U8(std::size_t at) const { return Byte(at); }
    std::uint32_t U16(std::size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
    std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
    std::int32_t S32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
    std::size_t Size() const { return bytes_.size(); }

  private:
    std::uint32_t Byte(std::size_t at) const {
        if (at >= bytes_.size())
            NotValid();
        return bytes_[at];
    }
    std::span<const std::uint8_t> bytes_;
};

struct Header {
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative: rows stored top-down
    std::uint32_t bitCount = 0;
    std::uint32_t compression = BI_RGB;
    std::uint32_t coloursUsed = 0;
};

Header ReadHeader(const Reader& file) {
    if (file.U8(0) != 'B' || file.U8(1) != 'M')
        NotValid();
    Header header;
    header.pixelOffset = file.U32(10);
    header.headerSize = file.U32(FileHeaderSize);
    const std::size_t at = FileHeaderSize;
    if (header.headerSize == CoreHeaderSize) {
        header.width = file.U16(at + 4);
        header.height = file.U16(at + 6);
        header.bitCount = file.U16(at + 10);
        if (file.U16(at + 8) != 1)
            NotValid();
        return header;
    }
    if (header.headerSize < InfoHeaderSize)
        NotValid();
    header.width = file.S32(at + 4);
    header.height = file.S32(at + 8);
    if (file.U16(at + 12) != 1)
        NotValid();
    header.bitCount = file.U16(at + 14);
    header.compression = file.U32(at + 16);
    header.coloursUsed = file.U32(at + 32);
    return header;
}

void CheckHeader(const Header& header, const Reader& file) {
    const std::uint64_t rows = header.height < 0 ? -header.height : header.height;
    if (header.width <= 0 || rows == 0 ||
        static_cast<std::uint64_t>(header.width) * rows > MaxBitmapPixels)
        NotValid();
    if (header.pixelOffset >= file.Size())
        NotValid();
    switch (header.compression) {
    case BI_RGB:
        switch (header.bitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return;
        }
        NotValid();
    case BI_RLE8:
    case BI_RLE4:
        // Compressed rows are always stored bottom-up.
        if (header.bitCount != (header.compression == BI_RLE8 ? 8u : 4u) || header.height < 0)
            NotValid();
        return;
    default:
        NotValid();
    }
}

std::vector<QRgb> ReadPalette(const Header& header, const Reader& file) {
    if (header.bitCount > 8)
        return {};
    const std::uint32_t full = 1u << header.bitCount;
    const std::uint32_t count =
        header.coloursUsed == 0 || header.coloursUsed > full ? full : header.coloursUsed;
    const std::size_t entrySize = header.headerSize == CoreHeaderSize ? 3 : 4;
    const std::size_t start = FileHeaderSize + header.headerSize;
    std::vector<QRgb> palette(full, qRgb(0, 0, 0));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = start + i * entrySize;
        if (at + entrySize > header.pixelOffset)
            NotValid();
        palette[i] = qRgb(file.U8(at + 2), file.U8(at + 1), file.U8(at));
    }
    return palette;
}

// Where a picture's rows go: row 0 of the file is the bottom one unless the file is top-down.
class Canvas {
  public:
    explicit Canvas(const Header& header)
        : image_(static_cast<int>(header.width),
                 static_cast<int>(header.height < 0 ? -header.height : header.height),
                 QImage::Format_RGB32),
          topDown_(header.height < 0) {
        if (image_.isNull())
            NotValid();
        image_.fill(Qt::black);
    }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    // Positions outside the picture are dropped, as the system's decoder drops them.
    void Set(std::int64_t x, std::int64_t fileRow, QRgb colour) {
        if (x < 0 || x >= Width() || fileRow < 0 || fileRow >= Height())
            return;
        const int y =
            topDown_ ? static_cast<int>(fileRow) : Height() - 1 - static_cast<int>(fileRow);
        reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = colour;
    }
    QImage Take() { return std::move(image_); }

  private:
    QImage image_;
    bool topDown_;
};

QRgb PaletteColour(const std::vector<QRgb>& palette, std::uint32_t index) {
    return index < palette.size() ? palette[index] : qRgb(0, 0, 0);
}

QRgb PixelAt(const Reader& file, std::size_t rowStart, std::int64_t x, const Header& header,
             const std::vector<QRgb>& palette) {
    switch (header.bitCount) {
    case 1:
    case 4:
    case 8: {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * header.bitCount;
        const std::uint32_t byte = file.U8(rowStart + bit / 8);
        const std::uint32_t shift = 8 - header.bitCount - bit % 8;
        return PaletteColour(palette, byte >> shift & ((1u << header.bitCount) - 1));
    }
    case 16: {
        const std::uint32_t value = file.U16(rowStart + x * 2);
        return qRgb((value >> 10 & 31) * 255 / 31, (value >> 5 & 31) * 255 / 31,
                    (value & 31) * 255 / 31);
    }
    default: {
        const std::size_t at = rowStart + x * (header.bitCount / 8);
        return qRgb(file.U8(at + 2), file.U8(at + 1), file.U8(at));
    }
    }
}

void DecodeUncompressed(const Reader& file, const Header& header, const std::vector<QRgb>& palette,
                        Canvas& canvas) {
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(canvas.Width()) * header.bitCount + 31) / 32 * 4;
    // The rows must all be there before any is read: a file cut short is refused whole.
    if (header.pixelOffset + stride * canvas.Height() > file.Size())
        NotValid();
    for (int row = 0; row < canvas.Height(); ++row) {
        const std::size_t rowStart = header.pixelOffset + row * stride;
        for (int x = 0; x < canvas.Width(); ++x)
            canvas.Set(x, row, PixelAt(file, rowStart, x, header, palette));
    }
}

// Run-length encoding: pairs of (count, index) runs, and escapes after a zero count: 0 end of
// line, 1 end of picture, 2 a move right and up, else that many literal indices, padded to an
// even number of bytes. In RLE4 a byte holds two indices that alternate along a run.
void DecodeRunLength(const Reader& file, const Header& header, const std::vector<QRgb>& palette,
                     Canvas& canvas) {
    const bool fourBit = header.compression == BI_RLE4;
    const auto indexAt = [fourBit](std::uint32_t byte, std::uint32_t i) {
        return fourBit ? (i % 2 == 0 ? byte >> 4 : byte & 15) : byte;
    };
    std::size_t at = header.pixelOffset;
    std::int64_t x = 0;
    std::int64_t row = 0;
    while (row < canvas.Height()) {
        const std::uint32_t count = file.U8(at);
        const std::uint32_t value = file.U8(at + 1);
        at += 2;
        if (count > 0) {
            for (std::uint32_t i = 0; i < count; ++i)
                canvas.Set(x++, row, PaletteColour(palette, indexAt(value, i)));
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            x += file.U8(at);
            row += file.U8(at + 1);
            at += 2;
        } else {
            const std::size_t bytes = fourBit ? (value + 1) / 2 : value;
            for (std::uint32_t i = 0; i < value; ++i)
                canvas.Set(x++, row,
                           PaletteColour(palette, indexAt(file.U8(at + (fourBit ? i / 2 : i)), i)));
            at += bytes + bytes % 2;
        }
    }
}

} // namespace

QImage DecodeBitmap(std::span<const std::uint8_t> bytes) {
    const Reader file(bytes);
    const Header header = ReadHeader(file);
    CheckHeader(header, file);
    const std::vector<QRgb> palette = ReadPalette(header, file);
    Canvas canvas(header);
    if (header.compression == BI_RGB)
        DecodeUncompressed(file, header, palette, canvas);
    else
        DecodeRunLength(file, header, palette, canvas);
    return canvas.Take();
}

QImage LoadBitmapFile(std::string_view windowsPath) {
    const std::string cannotOpen = "Cannot open file " + std::string(windowsPath);
    const auto hostPath = platform::HostPath(windowsPath);
    if (!hostPath)
        throw platform::PlatformError(cannotOpen);
    const platform::UniqueFd fd(open(hostPath->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw platform::PlatformError(cannotOpen);
    // Even the most wasteful encoding spends no more than four bytes a pixel, plus its headers
    // and palette: a larger file holds no picture this reader would accept.
    constexpr std::uint64_t MaxFileSize = MaxBitmapPixels * 4 + 64 * 1024;
    if (static_cast<std::uint64_t>(status.st_size) > MaxFileSize)
        NotValid();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw platform::PlatformError("Cannot read file " + std::string(windowsPath));
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return DecodeBitmap(bytes);
}

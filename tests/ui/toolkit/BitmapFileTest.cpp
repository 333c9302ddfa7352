/*
 * Builds bitmap files byte by byte in memory and checks what DecodeBitmap makes of them. File puts
 * headers and a palette in front of pixel data from Rows, CountingRows or hand-written run-length
 * codes. The decoded picture is compared with one painted directly, with the result of Qt's reader
 * or with that of the logo reader, while bad input has to raise PlatformError. Slots ending in
 * _data fill a table, and QtTest runs the slot of the matching name once for each row.
 */
#include <link.h>

#include <cstdint>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QLibraryInfo>
#include <QTest>

#include "formats/LogoFile.h"
#include "platform/error/PlatformError.h"
#include "tools/LogoBitmap.h"
#include "ui/toolkit/BitmapFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits, least significant byte first. There is no bounds check, so the caller
// must have sized the buffer beforehand.
void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = value & 0xff;
    bytes[at + 1] = value >> 8 & 0xff;
}
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xffff);
    Put16(bytes, at + 2, value >> 16);
}

// The picture every encoding below holds: 5 x 3 pixels of palette indices (top row first), in
// colours that differ in every channel.
constexpr int Width = 5;
constexpr int Height = 3;
constexpr std::uint8_t Indices[Height][Width] = {{0, 1, 1, 0, 1}, {1, 0, 0, 1, 1}, {0, 0, 1, 1, 0}};
const QRgb Palette[2] = {qRgb(10, 20, 30), qRgb(200, 150, 100)};

// QImage equality fails on a different format even where the colours agree, so DecodeBitmap has to
// deliver Format_RGB32 too.
QImage Expected() {
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.setPixel(x, y, Palette[Indices[y][x]]);
    return image;
}

// A file with an information header, a palette of `colours` entries and the given pixel data.
Bytes File(int bitCount, std::uint32_t compression, int height, int colours, const Bytes& pixels) {
    // A 14-byte file header, a 40-byte information header and four bytes for each palette entry:
    // pixels start at 62 with two colours and at 54 with none.
    const std::size_t offset = 14 + 40 + colours * 4;
    Bytes bytes(offset);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, static_cast<std::uint32_t>(offset + pixels.size()));
    Put32(bytes, 10, static_cast<std::uint32_t>(offset));
    Put32(bytes, 14, 40);
    Put32(bytes, 18, Width);
    // A negative height marks rows stored top-down. The cast keeps its two's complement bits, so
    // -3 is stored as fd ff ff ff.
    Put32(bytes, 22, static_cast<std::uint32_t>(height));
    Put16(bytes, 26, 1);
    Put16(bytes, 28, static_cast<std::uint32_t>(bitCount));
    Put32(bytes, 30, compression);
    Put32(bytes, 46, static_cast<std::uint32_t>(colours));
    // Palette has two colours, so the second condition keeps the index inside it; further entries
    // would stay black.
    for (int i = 0; i < colours && i < 2; ++i) {
        bytes[54 + i * 4] = qBlue(Palette[i]);
        bytes[55 + i * 4] = qGreen(Palette[i]);
        bytes[56 + i * 4] = qRed(Palette[i]);
    }
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

// Uncompressed rows, bottom-up unless topDown, each padded to four bytes.
Bytes Rows(int bitCount, bool topDown) {
    Bytes pixels;
    for (int row = 0; row < Height; ++row) {
        const int y = topDown ? row : Height - 1 - row;
        Bytes line;
        if (bitCount == 24) {
            for (int x = 0; x < Width; ++x) {
                const QRgb colour = Palette[Indices[y][x]];
                line.insert(line.end(), {static_cast<std::uint8_t>(qBlue(colour)),
                                         static_cast<std::uint8_t>(qGreen(colour)),
                                         static_cast<std::uint8_t>(qRed(colour))});
            }
        } else {
            line.assign((Width * bitCount + 7) / 8, 0);
            for (int x = 0; x < Width; ++x) {
                const int bit = x * bitCount;
                // The leftmost pixel goes into the highest bits. At 4 bits, x = 0 is shifted by 4
                // and x = 1 by 0, so both share byte 0; at 1 bit, x = 0 is shifted by 7. The bytes
                // must start as zero, because the indices are merged in with OR.
                line[bit / 8] |= Indices[y][x] << (8 - bitCount - bit % 8);
            }
        }
        // Rounds up to a multiple of four: 15 bytes of 24-bit pixels become 16, 5 bytes become 8,
        // and 1 or 3 become 4.
        line.resize((line.size() + 3) / 4 * 4, 0);
        pixels.insert(pixels.end(), line.begin(), line.end());
    }
    return pixels;
}

// One-byte rows of indices 0, 1, 2, ... from the bottom row up, each padded to four bytes.
Bytes CountingRows(int rows) {
    Bytes pixels;
    // The stored index grows by 17 from pixel to pixel, so three rows run from 0 to 14 * 17 = 238
    // and still fit a byte; a fourth row would wrap, with 16 * 17 = 272 stored as 16.
    for (int row = 0; row < rows; ++row) {
        for (int x = 0; x < 8; ++x)
            pixels.push_back(static_cast<std::uint8_t>(x < Width ? (row * Width + x) * 17 : 0));
    }
    return pixels;
}

// The picture as Qt's own bitmap reader reads the file.
QImage ReadByQt(const Bytes& file) {
    QByteArray bytes(reinterpret_cast<const char*>(file.data()),
                     static_cast<qsizetype>(file.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    reader.setAutoDetectImageFormat(false);
    // A failed read gives a null image, and converting that gives null again; the caller has to
    // check for it.
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The image plug-ins that this process has loaded, by file.
QStringList LoadedImagePlugins() {
    // Only a lambda without captures converts to a C function pointer, so the folder and the
    // results travel through the void pointer in this struct.
    struct Search {
        QString folder;
        QStringList found;
    } search{QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/imageformats").canonicalPath(),
             {}};
    // Visits the shared objects loaded in the process; returning 0 asks for the next one, where
    // another value would end the walk. Both sides of the folder comparison are canonical paths,
    // so a symbolic link in one of them does not hide a match.
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) {
            auto& search = *static_cast<Search*>(data);
            const QString file = QString::fromLocal8Bit(object->dlpi_name);
            if (QFileInfo(file).canonicalPath() == search.folder)
                search.found << file;
            return 0;
        },
        &search);
    return search.found;
}

} // namespace

class BitmapFileTest : public QObject {
    Q_OBJECT

  private slots:
    void decodesEveryEncoding_data() {
        QTest::addColumn<QByteArray>("file");
        const auto add = [](const char* name, const Bytes& bytes) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
        };
        for (int bits : {1, 4, 8, 24}) {
            // 24-bit pixels carry their own colours, so those files have no palette.
            const int colours = bits == 24 ? 0 : 2;
            add(qPrintable(QString("%1-bit bottom-up").arg(bits)),
                File(bits, 0, Height, colours, Rows(bits, false)));
            add(qPrintable(QString("%1-bit top-down").arg(bits)),
                File(bits, 0, -Height, colours, Rows(bits, true)));
        }
    }
    void decodesEveryEncoding() {
        QFETCH(QByteArray, file);
        const QImage image = DecodeBitmap({reinterpret_cast<const std::uint8_t*>(file.data()),
                                           static_cast<std::size_t>(file.size())});
        QCOMPARE(image, Expected());
    }

    // A preview is read by Qt's own reader of bitmaps: no image plug-in is loaded for it, nor
    // for a file that is none.
    void loadsNoImagePlugin() {
        // Without an installed plug-in the final check would hold whatever the decoder did. QtTest
        // runs slots in the order of declaration, and a library loaded by an earlier slot could
        // still be listed here, so slots that use ReadByQt belong after this one.
        if (QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/imageformats")
                .entryList(QDir::Files)
                .isEmpty())
            QSKIP("no image plug-in is installed");
        QCOMPARE(DecodeBitmap(File(8, 0, Height, 2, Rows(8, false))), Expected());
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, DecodeBitmap(Bytes(129078, 0)));
        QCOMPARE(LoadedImagePlugins(), QStringList());
    }

    // A logo is decoded by the reader of logo files, without Qt's reader, into the same picture;
    // other pictures of one-byte pixels as Qt's reader decodes them.
    void decodesOneBytePixelsAsQtDoes_data() {
        QTest::addColumn<QByteArray>("file");
        const auto add = [](const char* name, const Bytes& bytes) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
        };
        add("a logo", tools::BuildLogoBitmap({"PREVIEW", 4, 0}));
        add("indices beyond the palette", File(8, 0, Height, 2, CountingRows(Height)));
        add("top-down", File(8, 0, -Height, 2, CountingRows(Height)));
        Bytes gap = File(8, 0, Height, 2, {});
        // Must run before the resize, since it adds the gap to the current size of 62 and so
        // points to 68. Bytes 62 to 67 are then filled with 0xee, which would displace the pixels
        // if the decoder ignored the offset field and read straight after the palette.
        Put32(gap, 10, static_cast<std::uint32_t>(gap.size() + 6));
        gap.resize(gap.size() + 6, 0xee);
        const Bytes rows = CountingRows(Height);
        gap.insert(gap.end(), rows.begin(), rows.end());
        add("a gap before the pixels", gap);
    }
    void decodesOneBytePixelsAsQtDoes() {
        QFETCH(QByteArray, file);
        const Bytes bytes(file.begin(), file.end());
        const QImage expected = ReadByQt(bytes);
        QVERIFY(!expected.isNull());
        QCOMPARE(DecodeBitmap(bytes), expected);
    }

    // A logo file shows every pixel in the colour of its palette entry.
    void showsALogoAsItsPaletteSays() {
        const Bytes file = tools::BuildLogoBitmap({"PREVIEW", 4, 0});
        const logo::LogoReading logo = logo::ReadLogo(file);
        QCOMPARE(logo.problem, logo::LogoProblem::None);
        QImage expected(logo::Width, logo::Height, QImage::Format_RGB32);
        for (int y = 0; y < logo::Height; ++y) {
            for (int x = 0; x < logo::Width; ++x) {
                // The index array has no row padding and starts with the top row, as setPixel
                // counts.
                const logo::Rgb& colour =
                    logo.image.palette[logo.image.pixels[y * logo::Width + x]];
                expected.setPixel(x, y, qRgb(colour.red, colour.green, colour.blue));
            }
        }
        QCOMPARE(DecodeBitmap(file), expected);
    }

    // Run-length data comes in pairs. A count above 0 repeats the next value; after a 0, the code
    // 0 ends the row, 1 ends the picture, 2 moves right and up by the next two bytes, and 3 or
    // more announces that many literal indices, filled up to an even number of bytes. In RLE8,
    // 0300 0201 0000 thus gives 0 0 0 1 1 and moves up one row.
    void decodesRunLengthEncodings_data() {
        QTest::addColumn<int>("bitCount");
        QTest::addColumn<QByteArray>("pixels");
        QTest::addColumn<QStringList>("rowsTopFirst");
        // Indices of each row, top row first; "." marks a pixel that no run reaches, which keeps
        // palette entry 0.
        QTest::newRow("RLE8") << 8
                              << QByteArray::fromHex("0300"
                                                     "0201"
                                                     "0000" // bottom: 0 0 0 1 1
                                                     "0003010001"
                                                     "00"
                                                     "0201"
                                                     "0000" // middle: literal 1 0 1, run 1 1
                                                     "0002"
                                                     "0100"
                                                     "0100"
                                                     "0101" // top: skip 1 right; 0 then 1
                                                     "0001")
                              << QStringList{".01..", "10111", "00011"};
        // In RLE4 a run alternates between the two halves of its value: 0501 gives 0 1 0 1 0. The
        // literal 0003 1000 holds the indices 1 0 0 and one unused half byte, so it needs no
        // filler.
        QTest::newRow("RLE4") << 4
                              << QByteArray::fromHex("0501"
                                                     "0000" // bottom: 0 1 0 1 0
                                                     "000310"
                                                     "00"
                                                     "0211"
                                                     "0000" // middle: literal 1 0 0, run 1 1
                                                     "0410"
                                                     "0001") // top: 1 0 1 0
                              << QStringList{"1010.", "10011", "01010"};
    }
    void decodesRunLengthEncodings() {
        QFETCH(int, bitCount);
        QFETCH(QByteArray, pixels);
        QFETCH(QStringList, rowsTopFirst);
        const Bytes file =
            File(bitCount, bitCount == 8 ? 1 : 2, Height, 2, Bytes(pixels.begin(), pixels.end()));
        const QImage image = DecodeBitmap(file);
        QCOMPARE(image.size(), QSize(Width, Height));
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                const QChar expected = rowsTopFirst[y][x];
                const QRgb colour = Palette[expected == '.' ? 0 : expected.digitValue()];
                // QColor built from a QRgb ignores alpha, so just red, green and blue are
                // compared.
                QCOMPARE(QColor(image.pixel(x, y)), QColor(colour));
            }
        }
    }

    void refusesWhatIsNoValidBitmap_data() {
        QTest::addColumn<QByteArray>("file");
        const Bytes good = File(8, 0, Height, 2, Rows(8, false));
        const auto add = [](const char* name, const Bytes& bytes) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
        };
        add("empty", {});
        add("text", Bytes{'h', 'e', 'l', 'l', 'o'});
        add("logo-sized zeros", Bytes(129078, 0));
        add("header only", Bytes(good.begin(), good.begin() + 30));
        // The byte removed is padding: the last eight bytes are five pixels and three zeros, so
        // the file is refused although each pixel is present.
        add("last row cut off", Bytes(good.begin(), good.end() - 1));
        Bytes huge = good;
        Put32(huge, 18, 100'000);
        Put32(huge, 22, 100'000);
        add("larger than memory should hold", huge);
        // Compressed data may be far shorter than its picture, so the file's length does not
        // reveal the excess: 60'000 x 60'000 makes 3,600,000,000 pixels, and the data 0, 1 is a
        // proper end of picture.
        Bytes bigRle = File(8, 1, 60'000, 2, {0, 1});
        Put32(bigRle, 18, 60'000);
        add("compressed picture larger than memory should hold", bigRle);
        // A candidate of a logo's size that declares a picture far larger than a screen.
        Bytes bigCandidate = File(8, 1, 8192, 2, Bytes(130'000 - 14 - 40 - 8, 0));
        Put32(bigCandidate, 18, 8192);
        add("candidate declaring 8192 x 8192 pixels", bigCandidate);
        Bytes zeroWidth = good;
        Put32(zeroWidth, 18, 0);
        add("no width", zeroWidth);
        Bytes twoPlanes = good;
        Put16(twoPlanes, 26, 2);
        add("two planes", twoPlanes);
        Bytes oddDepth = good;
        Put16(oddDepth, 28, 7);
        add("seven bits a pixel", oddDepth);
        Bytes topDownRle = File(8, 1, -Height, 2, {0, 1});
        add("compressed top-down", topDownRle);
        // The data is a run of two pixels and then a lone 0 whose second byte is missing.
        add("compressed without its end", File(8, 1, Height, 2, {2, 1, 0}));
        Bytes farOffset = good;
        Put32(farOffset, 10, 1'000'000);
        add("pixels beyond the end", farOffset);
    }
    void refusesWhatIsNoValidBitmap() {
        QFETCH(QByteArray, file);
        try {
            DecodeBitmap({reinterpret_cast<const std::uint8_t*>(file.data()),
                          static_cast<std::size_t>(file.size())});
            QFAIL("decoded");
        } catch (const platform::PlatformError& error) {
            // One message is expected for all the rows, compared in full, so changing its wording
            // in the decoder breaks each of them.
            QCOMPARE(QString(error.what()), QString("Bitmap image is not valid"));
        }
    }

    // A file cut short anywhere is refused or decoded, never read past its end (the sanitizers
    // watch the reads).
    void everyTruncationIsSafe() {
        const Bytes files[] = {File(4, 0, Height, 2, Rows(4, false)),
                               File(24, 0, -Height, 0, Rows(24, true)),
                               File(8, 1, Height, 2, {3, 0, 2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 1})};
        int refused = 0;
        // Each file is tried at the lengths from 0 up to one byte short of whole: 74 + 102 + 76 =
        // 252 calls.
        for (const Bytes& file : files) {
            for (std::size_t length = 0; length < file.size(); ++length) {
                try {
                    DecodeBitmap({file.data(), length});
                } catch (const platform::PlatformError&) {
                    ++refused;
                }
            }
        }
        QVERIFY(refused > 0);
    }
};

QTEST_MAIN(BitmapFileTest)
#include "BitmapFileTest.moc"

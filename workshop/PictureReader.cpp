#include "workshop/PictureReader.h"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QLocale>
#include <QStringList>

#include "platform/rtl/SmallFile.h"
#include "workshop/HostFile.h"

namespace workshop {
namespace {

// Qt refuses to decode more than 256 MB by default; a picture of MaxPicturePixels needs four
// times that, in the 32-bit form every reader can give.
constexpr int AllocationLimitMb = static_cast<int>(MaxPicturePixels * 4 / (1024 * 1024));

// Keeps the image readers' own warnings off standard error while a picture is read, and keeps
// them for the command: what went wrong reaches the user once, in the command's message. Qt's
// readers warn through Qt's message handler, but libpng writes its errors ("libpng error: Read
// Error") straight to standard error, so that is pointed at /dev/null for the while too.
class QuietReaders {
  public:
    QuietReaders() : previous_(qInstallMessageHandler(Keep)), savedStderr_(dup(STDERR_FILENO)) {
        Warnings().clear();
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    QuietReaders(const QuietReaders&) = delete;
    QuietReaders& operator=(const QuietReaders&) = delete;
    ~QuietReaders() {
        if (savedStderr_ >= 0) {
            dup2(savedStderr_, STDERR_FILENO);
            close(savedStderr_);
        }
        qInstallMessageHandler(previous_);
    }
    // The warnings of the readers since this object was made.
    static QStringList& Warnings() {
        static QStringList warnings;
        return warnings;
    }

  private:
    static void Keep(QtMsgType, const QMessageLogContext&, const QString& message) {
        Warnings().append(message);
    }
    QtMessageHandler previous_;
    int savedStderr_;
};

// A buffer that notes when a reader asks for bytes after its end: a reader that needs more than
// the file holds.
class EndWatchingBuffer : public QBuffer {
  public:
    using QBuffer::QBuffer;
    bool askedPastEnd() const { return askedPastEnd_; }
    // Forgets what was asked so far: a reader may look over the whole file before it reads.
    void Rewatch() { askedPastEnd_ = false; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (maxSize > 0 && pos() >= size())
            askedPastEnd_ = true;
        return QBuffer::readData(data, maxSize);
    }

  private:
    bool askedPastEnd_ = false;
};

// Bytes put after the end of a bitmap: Qt's bitmap reader stops at the end of a file cut short
// without a word, so a reader that reads any of these read a file cut short.
constexpr qsizetype BitmapOverrun = 4;

[[noreturn]] void Fail(const std::string& name, const std::string& what) {
    throw std::runtime_error(name + ": " + what);
}

void CheckDeclaredSize(const std::string& name, QSize size) {
    if (!size.isValid())
        return;
    if (std::int64_t{size.width()} * size.height() > MaxPicturePixels) {
        const QLocale english(QLocale::English);
        Fail(name, "a picture of " + english.toString(size.width()).toStdString() + " x " +
                       english.toString(size.height()).toStdString() + " pixels, more than the " +
                       english.toString(MaxPicturePixels).toStdString() +
                       " pixels that zorvelin-logo reads");
    }
}

// Why Qt's reader, which gave a picture, gave one from a file cut short: the JPEG reader warns
// of the premature end and fills in the rest, the GIF reader asks for more than the file holds
// and shows what it had, the bitmap reader reads past the end. Empty for a whole file.
QString CutShortReason(const QByteArray& format, const EndWatchingBuffer& device, qint64 fileSize) {
    for (const QString& warning : QuietReaders::Warnings()) {
        if (warning.contains("premature end", Qt::CaseInsensitive))
            return warning;
    }
    if (format == "gif" && device.askedPastEnd())
        return "the file ends inside the picture";
    if (format == "bmp" && device.pos() > fileSize)
        return "the file ends inside the picture";
    return {};
}

} // namespace

QImage DecodePicture(std::span<const std::uint8_t> file, const std::string& name) {
    const auto fileSize = static_cast<qsizetype>(file.size());
    // The reader works on the caller's bytes where they are, but for a bitmap's overrun.
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), fileSize);
    QBuffer probe(&bytes);
    probe.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&probe);
    if (format == "bmp")
        bytes.append(BitmapOverrun, '\0');

    const QuietReaders quiet;
    QImageReader::setAllocationLimit(AllocationLimitMb);
    EndWatchingBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
    if (format.isEmpty() || !reader.canRead())
        Fail(name, "not a picture in a format that zorvelin-logo reads");
    CheckDeclaredSize(name, reader.size());
    device.Rewatch();
    QImage picture = reader.read();
    if (picture.isNull())
        Fail(name, "cannot read the picture: " + reader.errorString().toStdString());
    if (const QString reason = CutShortReason(format, device, fileSize); !reason.isEmpty())
        Fail(name, "cannot read the picture: " + reason.toStdString());
    // Converted in place where Qt can, so that a large picture is not held twice.
    const QImage::Format form =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return std::move(picture).convertToFormat(form);
}

QImage ReadPicture(std::string_view argument) {
    const std::string name(argument);
    std::vector<std::uint8_t> file;
    try {
        file = ReadArgumentFile(argument, MaxPictureFileBytes);
    } catch (const platform::FileReadError& error) {
        if (error.problem() == platform::FileReadError::Problem::System)
            Fail(name, "cannot open it: " + error.reason());
        throw;
    }
    return DecodePicture(file, name);
}

} // namespace workshop

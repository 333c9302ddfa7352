#include "workshop/PictureReader.h"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <QLocale>

namespace workshop {
namespace {

// Qt refuses to decode more than 256 MB by default; a picture of MaxPicturePixels needs four
// times that, in the 32-bit form every reader can give.
constexpr int AllocationLimitMb = static_cast<int>(MaxPicturePixels * 4 / (1024 * 1024));

// Keeps the image readers' own warnings off standard error while a picture is read: what went
// wrong reaches the user once, in the command's message. Qt's readers warn through Qt's message
// handler, but libpng writes its errors ("libpng error: Read Error") straight to standard error,
// so that is pointed at /dev/null for the while too.
class QuietReaders {
  public:
    QuietReaders() : previous_(qInstallMessageHandler(Ignore)), savedStderr_(dup(STDERR_FILENO)) {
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

  private:
    static void Ignore(QtMsgType, const QMessageLogContext&, const QString&) {}
    QtMessageHandler previous_;
    int savedStderr_;
};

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

} // namespace

QImage ReadPicture(const std::filesystem::path& file, const std::string& name) {
    QFile device(QString::fromStdString(file.string()));
    if (!device.open(QIODevice::ReadOnly))
        Fail(name, "cannot open it: " + device.errorString().toStdString());
    const QuietReaders quiet;
    QImageReader::setAllocationLimit(AllocationLimitMb);
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        Fail(name, "not a picture in a format that zorvelin-logo reads");
    CheckDeclaredSize(name, reader.size());
    QImage picture = reader.read();
    if (picture.isNull())
        Fail(name, "cannot read the picture: " + reader.errorString().toStdString());
    // Converted in place where Qt can, so that a large picture is not held twice.
    const QImage::Format format =
        picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return std::move(picture).convertToFormat(format);
}

} // namespace workshop

/*
 * Gives the same picture to a TImage and a plain QLabel, puts both through the same changes and
 * compares what they draw pixel by pixel. TImage can also be handed a copy stretched beforehand;
 * the table covers such a copy that fits, one of another size, and one outdated by a later pixmap
 * or resize.
 */
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "ui/toolkit/Image.h"

namespace {

// A picture of the preview's size whose every pixel differs from its neighbours, so that any
// other scaling of it shows.
QImage Picture(QColor tint) {
    // Red grows by 7 per column and green by 5 per row, modulo 256. A black tint leaves the
    // colours alone; a red one inverts the red channel, so 7 becomes 248.
    QImage picture(320, 400, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256) ^ tint.rgb());
    return picture;
}

QImage Drawn(QWidget& control) {
    return control.grab().toImage();
}

// What the picture was stretched to before the control was given it.
enum class Ahead { Nothing, ControlsSize, AnotherSize };

} // namespace

// Lets a test table hold the enumeration; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Ahead)

// The image control draws what a label with the same picture draws, however the picture came.
class ImageTest : public QObject {
    Q_OBJECT

  private slots:
    void drawsAsALabelDoes_data() {
        QTest::addColumn<bool>("scaled");
        QTest::addColumn<bool>("pixmapSetAfterwards");
        QTest::addColumn<QSize>("resizedTo");
        QTest::addColumn<Ahead>("ahead");
        QTest::newRow("stretched") << true << false << QSize() << Ahead::Nothing;
        QTest::newRow("stretched, then another pixmap set")
            << true << true << QSize() << Ahead::Nothing;
        QTest::newRow("stretched, then resized")
            << true << false << QSize(160, 120) << Ahead::Nothing;
        QTest::newRow("at its own size") << false << false << QSize() << Ahead::Nothing;
        QTest::newRow("stretched ahead") << true << false << QSize() << Ahead::ControlsSize;
        QTest::newRow("stretched ahead, then another pixmap set")
            << true << true << QSize() << Ahead::ControlsSize;
        QTest::newRow("stretched ahead, then resized")
            << true << false << QSize(160, 120) << Ahead::ControlsSize;
        QTest::newRow("stretched ahead to another size")
            << true << false << QSize() << Ahead::AnotherSize;
        QTest::newRow("at its own size, stretched ahead")
            << false << false << QSize() << Ahead::AnotherSize;
    }
    void drawsAsALabelDoes() {
        QFETCH(bool, scaled);
        QFETCH(bool, pixmapSetAfterwards);
        QFETCH(QSize, resizedTo);
        QFETCH(Ahead, ahead);
        TImage image;
        QLabel label;
        for (QLabel* control : {static_cast<QLabel*>(&image), &label}) {
            control->resize(225, 193);
            control->setScaledContents(scaled);
        }
        // Stays null for Ahead::Nothing, which hands over the picture without a stretched copy.
        QImage stretchedAhead;
        if (ahead == Ahead::ControlsSize)
            stretchedAhead = TImage::Stretched(Picture(Qt::black), image.StretchedSize());
        else if (ahead == Ahead::AnotherSize)
            stretchedAhead = TImage::Stretched(Picture(Qt::black), QSize(100, 80));
        image.SetPicture(Picture(Qt::black), stretchedAhead);
        label.setPixmap(QPixmap::fromImage(Picture(Qt::black)));
        // The control must still report the whole picture, not the stretched copy.
        QCOMPARE(image.pixmap().toImage(), Picture(Qt::black));
        // setPixmap is not virtual, so through the QLabel pointer the base version runs and TImage
        // must notice by itself that its copy is outdated.
        if (pixmapSetAfterwards) {
            for (QLabel* control : {static_cast<QLabel*>(&image), &label})
                control->setPixmap(QPixmap::fromImage(Picture(Qt::red)));
        }
        // A default QSize is invalid and means no resize; 160 x 120 no longer fits a copy made for
        // 225 x 193.
        if (resizedTo.isValid()) {
            image.resize(resizedTo);
            label.resize(resizedTo);
        }
        QCOMPARE(Drawn(image), Drawn(label));
    }
};

QTEST_MAIN(ImageTest)
#include "ImageTest.moc"

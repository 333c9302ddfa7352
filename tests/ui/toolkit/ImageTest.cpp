#include <QLabel>
#include <QPainter>
#include <QTest>

#include "ui/toolkit/Image.h"

namespace {

// A picture of the preview's size whose every pixel differs from its neighbours, so that any
// other scaling of it shows.
QImage Picture(QColor tint) {
    QImage picture(320, 400, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256) ^ tint.rgb());
    return picture;
}

QImage Drawn(QWidget& control) {
    return control.grab().toImage();
}

} // namespace

// The image control draws what a label with the same picture draws, however the picture came.
class ImageTest : public QObject {
    Q_OBJECT

  private slots:
    void drawsAsALabelDoes_data() {
        QTest::addColumn<bool>("scaled");
        QTest::addColumn<bool>("pixmapSetAfterwards");
        QTest::addColumn<QSize>("resizedTo");
        QTest::newRow("stretched") << true << false << QSize();
        QTest::newRow("stretched, then another pixmap set") << true << true << QSize();
        QTest::newRow("stretched, then resized") << true << false << QSize(160, 120);
        QTest::newRow("at its own size") << false << false << QSize();
    }
    void drawsAsALabelDoes() {
        QFETCH(bool, scaled);
        QFETCH(bool, pixmapSetAfterwards);
        QFETCH(QSize, resizedTo);
        TImage image;
        QLabel label;
        for (QLabel* control : {static_cast<QLabel*>(&image), &label}) {
            control->resize(225, 193);
            control->setScaledContents(scaled);
        }
        image.SetPicture(Picture(Qt::black));
        label.setPixmap(QPixmap::fromImage(Picture(Qt::black)));
        QCOMPARE(image.pixmap().toImage(), Picture(Qt::black));
        if (pixmapSetAfterwards) {
            for (QLabel* control : {static_cast<QLabel*>(&image), &label})
                control->setPixmap(QPixmap::fromImage(Picture(Qt::red)));
        }
        if (resizedTo.isValid()) {
            image.resize(resizedTo);
            label.resize(resizedTo);
        }
        QCOMPARE(Drawn(image), Drawn(label));
    }
};

QTEST_MAIN(ImageTest)
#include "ImageTest.moc"

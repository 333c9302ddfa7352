// The Wine fonts given to fontconfig before Qt starts, as the window program gives them, are the
// fonts that Qt then draws with, as the files describe them: "MS Sans Serif" in its bitmap sizes,
// "Tahoma" scalable.

#include <filesystem>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>

#include "ui/toolkit/WineFonts.h"

class WineFontsTest : public QObject {
    Q_OBJECT

  private slots:
    void qtDrawsWithTheFont_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("scalable");
        QTest::newRow("bitmap face") << "/usr/share/wine/fonts/ms_sans_serif.ttf"
                                     << "MS Sans Serif" << 11 << false;
        QTest::newRow("outline face") << "/usr/share/wine/fonts/tahoma.ttf"
                                      << "Tahoma" << 19 << true;
    }
    void qtDrawsWithTheFont() {
        QFETCH(QString, file);
        QFETCH(QString, family);
        QFETCH(int, pixelSize);
        QFETCH(bool, scalable);
        if (!std::filesystem::exists(file.toStdString()))
            QSKIP("needs Wine's fonts (fonts-wine)");
        QVERIFY(QFontDatabase::families().contains(family));
        QCOMPARE(QFontDatabase::isScalable(family), scalable);
        QFont font(family);
        font.setPixelSize(pixelSize);
        QCOMPARE(QFontInfo(font).family(), family);
    }
};

int main(int argc, char** argv) {
    AddWineFontsToFontconfig();
    QGuiApplication application(argc, argv);
    WineFontsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WineFontsTest.moc"

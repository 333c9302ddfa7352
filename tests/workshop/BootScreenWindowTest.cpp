/*
 * Grabs the boot screen window as an image and compares its pixels with colours worked out from
 * the logo's palette. ScreenPoint tells where a logo pixel lands while the window has its first
 * size, and Colour or CycledColour tells what must show there. A frame can be compared with the
 * animation's state because the animation moves on only while the event loop runs, so no test may
 * let events run between reading the two.
 */
#include <QTest>

#include "support/LogoFixtures.h"
#include "workshop/BootScreen.h"
#include "workshop/BootScreenWindow.h"

using testing_support::TestImage;
using testing_support::TestPixel;
using workshop::BootScreenWindow;

namespace {

QRgb Colour(const logo::Palette& palette, int entry) {
    const logo::Rgb colour = palette[entry];
    return qRgb(colour.red, colour.green, colour.blue);
}

// A screen point where logo pixel (x, y) is shown: its pixels are two columns wide, and each
// screen row shows the logo row it falls in, 400 of them over 480 rows.
QPoint ScreenPoint(int x, int y) {
    // Logo row 1 first shows in screen row 2, since screen row 1 still falls in logo row 0; logo
    // row 4 starts at 5 and logo row 5 at 6.
    const int firstRow = (6 * y + 4) / 5; // y * 480 / 400, rounded up
    return {workshop::BorderWidth + 2 * x + 1, workshop::BorderHeight + firstRow};
}

// The palette after `steps` steps of the animation from entry `first`, by the machine's rule:
// entry i shows what entry first + (i - first + steps) mod (256 - first) held at the start.
QRgb CycledColour(const logo::Palette& start, int first, int steps, int entry) {
    if (entry < first)
        return Colour(start, entry);
    // With first = 236 the cycle has 20 entries: after 10 steps entry 250 shows what entry 236 +
    // (14 + 10) % 20 = 240 held at the start.
    const int length = logo::PaletteSize - first;
    return Colour(start, first + (entry - first + steps) % length);
}

// The conversion gives opaque pixels, as qRgb does, so that the two compare equal.
QImage Grab(BootScreenWindow& window) {
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class BootScreenWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void theFrameShowsThePictureInABorderOfEntryZero() {
        const logo::LogoImage image = TestImage(logo::BarFirstEntry);
        BootScreenWindow window(image, "C:\\LOGOS\\BOOT.BMP");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.windowTitle().contains("C:\\LOGOS\\BOOT.BMP"));
        const QImage frame = Grab(window);
        QCOMPARE(frame.size(), QSize(workshop::ScreenWidth, workshop::ScreenHeight));
        QCOMPARE(frame.width() * 3, frame.height() * 4);
        // Read after the grab with no events in between, so it is the palette the frame was
        // painted with, however many steps have passed.
        const logo::Palette& shown = window.animation().palette();
        const QRgb border = Colour(shown, 0);
        // With one colour for both entries, the border checks could not tell the border from a
        // picture of entry 1.
        QVERIFY(border != Colour(shown, 1));
        // Two opposite corners, then on each side the border pixel next to the picture, where an
        // offset wrong by one would show.
        for (const QPoint point : {QPoint(0, 0), QPoint(frame.width() - 1, frame.height() - 1),
                                   QPoint(workshop::BorderWidth - 1, 300),
                                   QPoint(frame.width() - workshop::BorderWidth, 300),
                                   QPoint(400, workshop::BorderHeight - 1),
                                   QPoint(400, frame.height() - workshop::BorderHeight)})
            QCOMPARE(frame.pixel(point), border);
        // Steps of 7 and 3 only sample the picture and can miss its last column, so the last pixel
        // is compared by itself.
        for (int y = 0; y < logo::Height; y += 7) {
            for (int x = 0; x < logo::Width; x += 3)
                QCOMPARE(frame.pixel(ScreenPoint(x, y)), Colour(shown, TestPixel(x, y)));
        }
        QCOMPARE(frame.pixel(ScreenPoint(logo::Width - 1, logo::Height - 1)),
                 Colour(shown, TestPixel(logo::Width - 1, logo::Height - 1)));
    }

    void theAnimationCyclesTheEntriesFromTheFirstAnimatedOne() {
        const logo::LogoImage image = TestImage(logo::BarFirstEntry);
        BootScreenWindow window(image, "BOOT.BMP");
        QCOMPARE(window.animationTimer().interval(), workshop::AnimationStepMilliseconds);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.animation().steps() >= 3);
        // Nothing runs between the count and the grab: both happen outside the event loop.
        const int steps = window.animation().steps();
        const QImage frame = Grab(window);
        const int barRow = logo::Height - 5;
        for (int x = 0; x < 40; ++x) {
            const int entry = TestPixel(x, barRow);
            QCOMPARE(frame.pixel(ScreenPoint(x, barRow)),
                     CycledColour(image.palette, logo::BarFirstEntry, steps, entry));
        }
        // Outside the bar the starting colour must still show after the steps.
        QCOMPARE(frame.pixel(ScreenPoint(5, 0)), Colour(image.palette, TestPixel(5, 0)));
    }

    void aStillLogoNeverChanges() {
        // A first animated entry of 0 stands for a still logo, for which the timer must not even
        // start.
        const logo::LogoImage image = TestImage(0);
        BootScreenWindow window(image, "STILL.BMP");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.animationTimer().isActive());
        const QImage frame = Grab(window);
        QCOMPARE(window.animation().steps(), 0);
        for (int x = 0; x < 40; ++x) {
            QCOMPARE(frame.pixel(ScreenPoint(x, logo::Height - 5)),
                     Colour(image.palette, TestPixel(x, logo::Height - 5)));
        }
    }

    void theScreenKeepsItsShapeInAnyWindow() {
        BootScreenWindow window(TestImage(0), "BOOT.BMP");
        // Taller than 4:3: at a width of 1000 the screen is 750 high, which leaves 258 rows, 129
        // above it and 129 below.
        window.resize(1000, 1008);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window system may apply the size late, so the test waits for it before it reads the
        // layout.
        QTRY_COMPARE(window.size(), QSize(1000, 1008));
        const QRect screen = window.screenRect();
        QCOMPARE(screen, QRect(0, 129, 1000, 750));
        const QImage frame = Grab(window);
        // The screen covers rows 129 to 878, so rows 100 and 1007 lie in the black bands.
        QCOMPARE(frame.pixel(500, 100), qRgb(0, 0, 0));
        QCOMPARE(frame.pixel(500, 1007), qRgb(0, 0, 0));
        // Five rows into the screen is still its border, which shows entry 0.
        QCOMPARE(frame.pixel(500, screen.top() + 5), Colour(TestImage(0).palette, 0));
    }

    void escapeClosesTheWindow() {
        BootScreenWindow window(TestImage(logo::BarFirstEntry), "BOOT.BMP");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY(!window.isVisible());
    }
};

QTEST_MAIN(BootScreenWindowTest)
#include "BootScreenWindowTest.moc"

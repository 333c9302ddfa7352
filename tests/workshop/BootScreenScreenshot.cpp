// Writes a PNG picture of the real boot screen window as the X server shows it, a few steps into
// its animation, for a person to look at and for the README. Needs a display (Xvfb will do).
// Usage: boot_screen_screenshot LOGO_FILE OUTPUT.png

#include <cstdio>
#include <string>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "formats/LogoFile.h"
#include "support/TempMachine.h"
#include "workshop/BootScreenWindow.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: boot_screen_screenshot LOGO_FILE OUTPUT.png\n", stderr);
        return 2;
    }
    const std::string content = testing_support::ReadHostFile(argv[1]);
    const logo::LogoReading reading =
        logo::ReadLogo({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    if (reading.problem != logo::LogoProblem::None) {
        std::fprintf(stderr, "%s: %s\n", argv[1], logo::ProblemText(reading).c_str());
        return 1;
    }
    QApplication application(argc, argv);
    workshop::BootScreenWindow window(reading.image, QString::fromLocal8Bit(argv[1]));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    // A few steps in, so that the moving bar shows where it has moved to.
    if (!QTest::qWaitFor([&window] { return window.animation().steps() >= 5; }) &&
        window.animation().animated())
        return 1;
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    return picture.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}

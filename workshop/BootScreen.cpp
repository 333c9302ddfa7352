/*
 * Turns a logo's pixels into an indexed boot screen and steps a copy of its palette, so the
 * animation changes neither the pixels nor the logo itself.
 */
#include "workshop/BootScreen.h"

#include <cstring>

namespace workshop {

QImage BootScreen(const logo::LogoImage& image, const logo::Palette& palette) {
    QImage screen(ScreenWidth, ScreenHeight, QImage::Format_Indexed8);
    screen.setColorTable(ColourTable(palette));
    screen.fill(0);
    // With 400 logo rows, screen rows 0 and 1 both give logo row 0 (400 / 480 rounds down), rows 2
    // to 5 give 1 to 4, and row 6 goes on with 5.
    for (int row = 0; row < PictureHeight; ++row) {
        // Each screen row shows the logo row it falls in; six screen rows cover five logo rows.
        const int logoRow = row * logo::Height / PictureHeight;
        const std::uint8_t* from = image.pixels.data() + std::size_t(logoRow) * logo::Width;
        uchar* to = screen.scanLine(BorderHeight + row) + BorderWidth;
        for (int x = 0; x < logo::Width; ++x) {
            to[2 * x] = from[x];
            to[2 * x + 1] = from[x];
        }
    }
    return screen;
}

QList<QRgb> ColourTable(const logo::Palette& palette) {
    QList<QRgb> table;
    table.reserve(logo::PaletteSize);
    for (const logo::Rgb& colour : palette)
        table.append(qRgb(colour.red, colour.green, colour.blue));
    return table;
}

PaletteAnimation::PaletteAnimation(const logo::LogoImage& image)
    : palette_(image.palette), firstEntry_(image.firstAnimatedEntry) {}

void PaletteAnimation::Step() {
    logo::CyclePalette(palette_, firstEntry_);
    // The count goes up for a still picture too.
    ++steps_;
}

} // namespace workshop

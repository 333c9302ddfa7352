#pragma once

#include <cstdint>

#include <QImage>
#include <QList>
#include <QRgb>

#include "formats/LogoFile.h"

// The screen as the machine shows a logo at boot: the 320 x 400 picture fills a 4:3 screen, each
// pixel twice as wide as a square one would be and a little taller, inside a border in the colour
// of palette entry 0; and the palette animation that runs on it. The window, the animated GIF
// and the README's pictures all come from here. It draws only: reading and judging the file is
// the logo format's business.

namespace workshop {

// The picture area, 4:3: every logo pixel becomes two screen columns, and 400 rows become 480.
inline constexpr int PictureWidth = 640;
inline constexpr int PictureHeight = 480;
// The border around it, 4:3 as well, so that the whole screen keeps the shape of the tube.
inline constexpr int BorderWidth = 16;
inline constexpr int BorderHeight = 12;
inline constexpr int ScreenWidth = PictureWidth + 2 * BorderWidth;
inline constexpr int ScreenHeight = PictureHeight + 2 * BorderHeight;

// One step of the animation per tick of the PC's timer (18.2 a second), the clock on which the
// machine's boot code runs while Windows loads.
inline constexpr int AnimationStepMilliseconds = 55;

// The screen of a logo as palette indices: an 8-bit indexed image of ScreenWidth x ScreenHeight
// whose border is index 0, with the given palette as its colour table. Changing the colour table
// alone animates it.
QImage BootScreen(const logo::LogoImage& image, const logo::Palette& palette);

// The palette as a colour table for an indexed image.
QList<QRgb> ColourTable(const logo::Palette& palette);

// The palette animation of a logo: its palette after a number of steps, and how many steps make
// one full cycle (one for a still picture, which never changes).
class PaletteAnimation {
  public:
    explicit PaletteAnimation(const logo::LogoImage& image);

    bool animated() const { return firstEntry_ != 0; }
    int cycleLength() const { return animated() ? logo::PaletteSize - int(firstEntry_) : 1; }
    // The palette now, after the steps taken so far.
    const logo::Palette& palette() const { return palette_; }
    int steps() const { return steps_; }
    // Takes one step; a still picture's palette stays as it is.
    void Step();

  private:
    logo::Palette palette_;
    std::uint32_t firstEntry_;
    int steps_ = 0;
};

} // namespace workshop

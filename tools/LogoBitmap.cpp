/*
 * Paints a short text over a coloured gradient and hands the result to the logo file writer as
 * palette indices plus a palette. BuildLogoBitmap runs PictureError first, and the painting code
 * relies on that: it looks up glyphs and computes sizes without testing the label again.
 * MakePalette and the painters share one numbering of colours, so the gradient must keep running
 * from dark to light, with the label and shadow entries directly after it.
 */
#include "tools/LogoBitmap.h"

#include "tools/BlockFont.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace tools {
namespace {

constexpr int LogoWidth = logo::Width;
constexpr int LogoHeight = logo::Height;

// Windows 9x stretches the logo to 640 x 480, so one bitmap pixel is shown twice as wide and
// 1.2 times as tall. Blocks of 3 x 5 pixels therefore look square on screen.
constexpr int BlockWidthUnit = 3;
constexpr int BlockHeightUnit = 5;
constexpr int LabelMargin = 16;
constexpr int MaxLabelHeight = 180;

struct Shade {
    double red, green, blue;
};

using Canvas = std::vector<std::uint8_t>; // palette indices, top row first

// The hue must not be negative, since fmod keeps the sign and the sector becomes an array index;
// 360 wraps to 0. For hue 30, saturation 0.85 and value 0.75, sector is 0.5, chroma 0.6375, second
// 0.31875 and lowest 0.1125, which gives red 0.75, green 0.43125 and blue 0.1125.
Shade FromHsv(double hueDegrees, double saturation, double value) {
    const double sector = std::fmod(hueDegrees, 360.0) / 60.0;
    const double chroma = value * saturation;
    const double second = chroma * (1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0));
    const double lowest = value - chroma;
    const std::array<Shade, 6> sectors = {{{chroma, second, 0},
                                           {second, chroma, 0},
                                           {0, chroma, second},
                                           {0, second, chroma},
                                           {second, 0, chroma},
                                           {chroma, 0, second}}};
    const Shade& base = sectors[static_cast<std::size_t>(sector) % sectors.size()];
    return {base.red + lowest, base.green + lowest, base.blue + lowest};
}

Shade Mix(const Shade& from, const Shade& to, double share) {
    return {from.red + (to.red - from.red) * share, from.green + (to.green - from.green) * share,
            from.blue + (to.blue - from.blue) * share};
}

logo::Palette MakePalette(int hue) {
    const double degrees = hue * 30.0;
    const Shade top = FromHsv(degrees, 0.9, 0.15);
    const Shade middle = FromHsv(degrees, 0.85, 0.75);
    const Shade bottom = FromHsv(degrees + 30.0, 0.35, 1.0);
    const double middleAt = 0.6;

    std::array<Shade, logo::PaletteSize> colours{};
    // Index 133 lies at 133 / 223 = 0.596 and is still mixed from top and middle; index 134, at
    // 0.601, is the first mixed from middle and bottom.
    for (int index = 0; index < GradientColours; ++index) {
        const double at = static_cast<double>(index) / (GradientColours - 1);
        colours[index] = at < middleAt ? Mix(top, middle, at / middleAt)
                                       : Mix(middle, bottom, (at - middleAt) / (1.0 - middleAt));
    }
    // Entries after ShadowIndex keep their zeros and come out black.
    colours[LabelIndex] = {1.0, 1.0, 1.0};
    colours[ShadowIndex] = FromHsv(degrees, 0.9, 0.06);

    logo::Palette palette{};
    for (std::size_t index = 0; index < colours.size(); ++index) {
        const auto level = [](double channel) {
            return static_cast<std::uint8_t>(std::lround(std::clamp(channel, 0.0, 1.0) * 255));
        };
        palette[index] = {level(colours[index].red), level(colours[index].green),
                          level(colours[index].blue)};
    }
    return palette;
}

// A vertical gradient, lightened by a soft glow behind the label so that it stands out.
void PaintBackground(Canvas& canvas) {
    const double centreX = LogoWidth / 2.0;
    const double centreY = LogoHeight / 2.0;
    for (int y = 0; y < LogoHeight; ++y) {
        // Row 0 gets index 0 and row 399 gets 223. Row 200 gets 200 * 223 / 399 = 111, and at its
        // centre the glow adds 60, making 171.
        const int base = y * (GradientColours - 1) / (LogoHeight - 1);
        for (int x = 0; x < LogoWidth; ++x) {
            // Distances as seen on screen, where a pixel is 2 wide and 1.2 tall.
            const double distance = std::hypot((x - centreX) * 2.0, (y - centreY) * 1.2);
            const int glow = static_cast<int>(std::max(0.0, 1.0 - distance / 300.0) * 60.0);
            // The cap keeps the glow out of the label's entries: in the middle of the bottom row,
            // 223 + 12 would otherwise give 235, past LabelIndex.
            canvas[y * LogoWidth + x] =
                static_cast<std::uint8_t>(std::min(GradientColours - 1, base + glow));
        }
    }
}

// Clips to the canvas, so a rectangle that reaches over an edge paints only its inner part and no
// index leaves the buffer.
void FillRectangle(Canvas& canvas, int left, int top, int width, int height, std::uint8_t index) {
    for (int y = std::max(top, 0); y < std::min(top + height, LogoHeight); ++y)
        for (int x = std::max(left, 0); x < std::min(left + width, LogoWidth); ++x)
            canvas[y * LogoWidth + x] = index;
}

struct LabelLayout {
    int blockWidth, blockHeight, left, top;
};

// The largest block size at which the label fits, centred.
LabelLayout LayOut(std::string_view label) {
    // The last character has no gap after it, so n characters take 6n - 1 columns. One character
    // has 5: byWidth is 288 / 15 = 19, and byHeight, 180 / 35 = 5, decides. Sixteen have 95:
    // byWidth is 288 / 285 = 1 and decides.
    const int columns = static_cast<int>(label.size()) * (GlyphColumns + 1) - 1;
    const int byWidth = (LogoWidth - 2 * LabelMargin) / (columns * BlockWidthUnit);
    const int byHeight = MaxLabelHeight / (GlyphRows * BlockHeightUnit);
    const int scale = std::max(1, std::min(byWidth, byHeight));
    const int blockWidth = scale * BlockWidthUnit;
    const int blockHeight = scale * BlockHeightUnit;
    return {blockWidth, blockHeight, (LogoWidth - columns * blockWidth) / 2,
            (LogoHeight - GlyphRows * blockHeight) / 2};
}

void PaintLabel(Canvas& canvas, std::string_view label, const LabelLayout& layout, int offsetX,
                int offsetY, std::uint8_t index) {
    for (std::size_t position = 0; position < label.size(); ++position) {
        // The result is used unchecked, so each character must already have passed PictureError.
        const Glyph& glyph = *FindGlyph(label[position]);
        // Each character starts six blocks after the one before: five for the glyph and one left
        // blank.
        const int glyphLeft =
            layout.left + static_cast<int>(position) * (GlyphColumns + 1) * layout.blockWidth;
        for (int row = 0; row < GlyphRows; ++row)
            for (int column = 0; column < GlyphColumns; ++column)
                if (glyph[row] & (1u << (GlyphColumns - 1 - column)))
                    FillRectangle(canvas, glyphLeft + column * layout.blockWidth + offsetX,
                                  layout.top + row * layout.blockHeight + offsetY,
                                  layout.blockWidth, layout.blockHeight, index);
    }
}

Canvas Paint(std::string_view label) {
    Canvas canvas(std::size_t{LogoWidth} * LogoHeight);
    PaintBackground(canvas);
    const LabelLayout layout = LayOut(label);
    // The shadow goes first, so that the label covers it where they overlap. It is moved by half a
    // block: 7 and 12 pixels for blocks of 15 x 25.
    PaintLabel(canvas, label, layout, layout.blockWidth / 2, layout.blockHeight / 2, ShadowIndex);
    PaintLabel(canvas, label, layout, 0, 0, LabelIndex);
    return canvas;
}

} // namespace

// Reports only the first problem found.
std::optional<std::string> PictureError(const LogoPicture& picture) {
    if (picture.label.empty())
        return "the label is empty";
    if (picture.label.size() > MaxLabelLength)
        return "the label is longer than " + std::to_string(MaxLabelLength) + " characters";
    for (const char character : picture.label)
        if (FindGlyph(character) == nullptr)
            return "the label may hold only A-Z, 0-9, space and '-', not '" +
                   std::string(1, character) + "'";
    if (picture.hue < 0 || picture.hue >= HueCount)
        return "the hue must be 0 to " + std::to_string(HueCount - 1);
    if (picture.importantColours > logo::PaletteSize)
        return "the number of important colours must be 0 to " + std::to_string(logo::PaletteSize);
    return std::nullopt;
}

// The remainder is a valid hue for any text: "AB" gives (65 + 66) % 12 = 11. Labels with the same
// characters in another order share a hue.
int DefaultHue(std::string_view label) {
    unsigned sum = 0;
    for (const char character : label)
        sum += static_cast<unsigned char>(character);
    return static_cast<int>(sum % HueCount);
}

std::vector<std::uint8_t> BuildLogoBitmap(const LogoPicture& picture) {
    if (const auto error = PictureError(picture))
        throw std::invalid_argument(*error);

    logo::LogoImage image;
    image.palette = MakePalette(picture.hue);
    image.pixels = Paint(picture.label);
    image.firstAnimatedEntry = picture.importantColours;
    return logo::WriteLogo(image);
}

} // namespace tools

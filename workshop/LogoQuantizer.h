#pragma once

#include "formats/LogoFile.h"
#include "workshop/PictureFit.h"

// Reduces a fitted picture to the logo's 256 palette entries with libimagequant, dithered. Entry
// 0 is the colour the machine fills the screen's border with, so it is the darkest colour along
// the picture's edge, where the border meets the picture; the letterbox is entry 0 as well. With
// a moving bar, entries 236 to 255 are kept for a bar across the bottom rows, which the machine
// animates by cycling them.

namespace workshop {

enum class BarMode { None, Moving };

// The moving bar: its rows at the bottom of the logo, and the entries it is drawn in.
inline constexpr int BarHeight = 8;
inline constexpr int BarEntries = logo::PaletteSize - static_cast<int>(logo::BarFirstEntry);

// The darkest colour, by luma, on the outer edge of `area` in the frame.
logo::Rgb DarkestEdgeColour(const QImage& frame, QRect area);

// Throws std::runtime_error when libimagequant fails.
logo::LogoImage QuantizeLogo(const FittedPicture& picture, BarMode bar);

} // namespace workshop

#pragma once

#include <array>
#include <cstdint>

namespace tools {

// A blocky 5 x 7 font for the labels of sample logos: digits, capital letters, space and '-'.
// Deliberately tiny: the tool draws short names in large blocks, never running text.
inline constexpr int GlyphColumns = 5;
inline constexpr int GlyphRows = 7;

// One glyph, top row first; bit 4 of each row is the leftmost column.
using Glyph = std::array<std::uint8_t, GlyphRows>;

// The glyph of a character, or nullptr when the font has none.
const Glyph* FindGlyph(char character);

} // namespace tools

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/LogoFile.h"

namespace tools {

// Builds the bytes of a sample logo file: a 320 x 400, 256-colour, uncompressed bitmap of
// exactly the size Windows 9x expects of Logo.sys, showing a gradient in one of twelve hues with
// a label in large blocks. It only builds the bytes in memory, with the logo file writer; writing
// them to a file is the caller's job.

inline constexpr int HueCount = 12;
inline constexpr std::size_t MaxLabelLength = 16;

// Palette indices of the picture. The background gradient runs from index 0 (darkest, at the
// top) to GradientColours - 1 (lightest, at the bottom).
inline constexpr int GradientColours = 224;
inline constexpr std::uint8_t LabelIndex = 224;
inline constexpr std::uint8_t ShadowIndex = 225;

struct LogoPicture {
    std::string label;                  // capital letters, digits, spaces and '-'
    int hue = 0;                        // 0 .. HueCount - 1, in steps of 30 degrees
    std::uint32_t importantColours = 0; // biClrImportant; 0 means "all of them"
};

// Why the picture cannot be built, or nothing when it can.
std::optional<std::string> PictureError(const LogoPicture& picture);

// The hue a label gets when none is chosen, so that different labels tend to differ in colour.
int DefaultHue(std::string_view label);

// The whole file, logo::FileSize bytes. Throws std::invalid_argument when PictureError has
// something to say.
std::vector<std::uint8_t> BuildLogoBitmap(const LogoPicture& picture);

} // namespace tools

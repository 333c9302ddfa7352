#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/LogoFile.h"

// The boot screen's animation as a looping GIF: the screen once per step of the palette
// animation over one full cycle, every frame with the palette of its step as its own colour
// table; a still logo gives one frame. GIF delays count hundredths of a second, so the frames
// alternate between 5 and 6 of them to keep the machine's pace of 55 ms a step on average.

namespace workshop {

// The GIF's bytes.
std::vector<std::uint8_t> EncodeBootAnimation(const logo::LogoImage& image);

// The delay of frame `index` in hundredths of a second: the frames end at whole hundredths as
// near as they can to the machine's steps.
int FrameDelay(int index);

// Writes the GIF all at once or not at all to the file that a command's argument names, a
// Windows path on the machine's drives or a host path. Throws platform::FileWriteError
// "<argument>: cannot write it: <reason>" when it cannot be written.
void WriteBootAnimation(const logo::LogoImage& image, std::string_view argument);

} // namespace workshop

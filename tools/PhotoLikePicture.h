#pragma once

#include <cstdint>

#include <QImage>
#include <QSize>

namespace tools {

// Makes pictures with the statistics of photographs, for tests and benchmarks that need
// photographs and have none: a landscape of smooth sky and ground gradients under soft shapes (a
// sun, hills), modulated by 1/f ("fractal") noise in brightness and colour, as clouds and terrain
// are, with fine grain on top. Each of the themes has colours of its own; the seed varies the
// layout and the noise. The same size, theme and seed always give the same picture.

inline constexpr int PhotoThemeCount = 4;

// Format_RGB32. `theme` is taken modulo PhotoThemeCount.
QImage PhotoLikePicture(QSize size, int theme, std::uint32_t seed);

} // namespace tools

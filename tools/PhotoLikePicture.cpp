#include "tools/PhotoLikePicture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tools {
namespace {

constexpr int MaxSceneSide = 1000;

struct Colour {
    float red, green, blue;
};

struct Theme {
    Colour skyTop, horizon, groundFar, groundNear, sun;
};

constexpr std::array<Theme, PhotoThemeCount> Themes{{
    // A sunset over fields.
    {{40, 50, 110}, {250, 150, 80}, {90, 70, 50}, {40, 35, 25}, {255, 220, 150}},
    // A forest under a pale sky.
    {{120, 160, 210}, {220, 230, 235}, {60, 100, 50}, {20, 45, 20}, {255, 255, 240}},
    // The sea at noon.
    {{30, 90, 180}, {170, 210, 240}, {20, 110, 140}, {10, 50, 80}, {255, 255, 255}},
    // A desert at dusk.
    {{70, 40, 90}, {230, 120, 90}, {200, 140, 80}, {120, 70, 40}, {255, 200, 120}},
}};

std::uint32_t Hash(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B9u ^ static_cast<std::uint32_t>(x) * 0x85EBCA6Bu ^
                      static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float Unit(std::uint32_t hash) {
    return static_cast<float>(hash >> 8) / static_cast<float>(1u << 24);
}

float SmoothStep(float t) {
    return t * t * (3 - 2 * t);
}

// Value noise: random values on a unit grid, smoothly interpolated; in [0, 1).
float ValueNoise(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx);
    const auto iy = static_cast<std::int32_t>(fy);
    const float tx = SmoothStep(x - fx);
    const float ty = SmoothStep(y - fy);
    const float top = std::lerp(Unit(Hash(ix, iy, seed)), Unit(Hash(ix + 1, iy, seed)), tx);
    const float bottom =
        std::lerp(Unit(Hash(ix, iy + 1, seed)), Unit(Hash(ix + 1, iy + 1, seed)), tx);
    return std::lerp(top, bottom, ty);
}

// 1/f noise: octaves of value noise, each twice the frequency and half the amplitude of the one
// before; centred on 0, within about [-0.5, 0.5].
float FractalNoise(float x, float y, int octaves, std::uint32_t seed) {
    float sum = 0;
    float amplitude = 0.5f;
    float total = 0;
    for (int octave = 0; octave < octaves; ++octave) {
        sum += amplitude * (ValueNoise(x, y, seed + octave) - 0.5f);
        total += amplitude;
        x *= 2;
        y *= 2;
        amplitude /= 2;
    }
    return sum / total;
}

Colour Mix(Colour a, Colour b, float t) {
    return {std::lerp(a.red, b.red, t), std::lerp(a.green, b.green, t),
            std::lerp(a.blue, b.blue, t)};
}

// Where things are in a picture of a given seed, in fractions of its height and width.
struct Layout {
    float horizon;
    float sunX, sunY, sunRadius;
    float hillPhase, hillHeight;
};

Layout LayoutOf(std::uint32_t seed) {
    const auto at = [seed](int i) { return Unit(Hash(i, 0, seed ^ 0xA5A5A5A5u)); };
    return {0.45f + 0.2f * at(0),  0.15f + 0.7f * at(1), 0.1f + 0.2f * at(2),
            0.04f + 0.05f * at(3), 6.28f * at(4),        0.05f + 0.1f * at(5)};
}

// The colour of one point at (u, v), both in [0, 1), before grain.
Colour Scene(const Theme& theme, const Layout& layout, float u, float v, float aspect,
             std::uint32_t seed) {
    const float detail = FractalNoise(u * 8 * aspect, v * 8, 7, seed);
    const float hills = layout.horizon -
                        layout.hillHeight * (0.5f + 0.5f * std::sin(u * 7 + layout.hillPhase)) -
                        0.05f * FractalNoise(u * 4, 0.5f, 4, seed + 20);
    Colour colour;
    if (v < hills) {
        colour = Mix(theme.skyTop, theme.horizon, std::pow(v / hills, 1.5f));
        // Soft clouds: the noise brightens, never darkens, the sky.
        colour = Mix(colour, theme.horizon, std::clamp(detail * 1.5f, 0.0f, 0.6f));
        const float du = (u - layout.sunX) * aspect;
        const float dv = v - layout.sunY;
        const float sun = std::sqrt(du * du + dv * dv) / layout.sunRadius;
        colour = Mix(colour, theme.sun, std::clamp(1.5f - sun, 0.0f, 1.0f) * 0.95f);
    } else {
        colour = Mix(theme.groundFar, theme.groundNear, (v - hills) / (1 - hills));
        const float shade = 1 + 1.2f * detail;
        colour = {colour.red * shade, colour.green * shade, colour.blue * shade};
    }
    // Colour varies slowly across a photograph, as light and material do.
    const float warm = 40 * FractalNoise(u * 3 * aspect, v * 3, 4, seed + 40);
    const float green = 25 * FractalNoise(u * 3 * aspect, v * 3, 4, seed + 60);
    return {colour.red + warm, colour.green + green, colour.blue - warm};
}

std::uint8_t Channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// The scene without grain, pixel by pixel: the noise makes this the slow part.
QImage RenderScene(QSize size, int theme, std::uint32_t seed) {
    const Theme& colours = Themes[static_cast<std::size_t>(theme) % Themes.size()];
    const Layout layout = LayoutOf(seed);
    const float aspect = static_cast<float>(size.width()) / static_cast<float>(size.height());
    QImage scene(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(scene.scanLine(y));
        const float v = (y + 0.5f) / size.height();
        for (int x = 0; x < size.width(); ++x) {
            const Colour colour =
                Scene(colours, layout, (x + 0.5f) / size.width(), v, aspect, seed);
            line[x] = qRgb(Channel(colour.red), Channel(colour.green), Channel(colour.blue));
        }
    }
    return scene;
}

// Fine grain, as a sensor gives, in every pixel.
void AddGrain(QImage& picture, std::uint32_t seed) {
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const float grain = 12 * (Unit(Hash(x, y, seed + 99)) - 0.5f);
            line[x] = qRgb(Channel(qRed(line[x]) + grain), Channel(qGreen(line[x]) + grain),
                           Channel(qBlue(line[x]) + grain));
        }
    }
}

} // namespace

QImage PhotoLikePicture(QSize size, int theme, std::uint32_t seed) {
    // A large picture gets its scene at a size that is quick to render, smoothly enlarged: its
    // grain is then the detail at the scale of its pixels.
    const QSize sceneSize = size.boundedTo(QSize(MaxSceneSide, MaxSceneSide)) == size
                                ? size
                                : size.scaled(MaxSceneSide, MaxSceneSide, Qt::KeepAspectRatio);
    QImage picture = RenderScene(sceneSize.expandedTo(QSize(1, 1)), theme, seed);
    if (picture.size() != size)
        picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    AddGrain(picture, seed);
    return picture;
}

} // namespace tools

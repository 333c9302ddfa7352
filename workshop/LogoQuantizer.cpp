#include "workshop/LogoQuantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <libimagequant.h>

namespace workshop {
namespace {

constexpr int BarTop = logo::Height - BarHeight;
// The bar's gradient runs once through its entries across the width, so that cycling them moves
// it smoothly: 16 columns an entry.
constexpr int BarColumnsPerEntry = logo::Width / BarEntries;

struct LiqFree {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
template <typename T> using LiqPointer = std::unique_ptr<T, LiqFree>;

int Luma(logo::Rgb colour) {
    return 299 * colour.red + 587 * colour.green + 114 * colour.blue;
}

// How far a colour is from grey, brighter colours first among equals.
int Vividness(logo::Rgb colour) {
    const auto [low, high] = std::minmax({colour.red, colour.green, colour.blue});
    return (high - low) * 1000 + Luma(colour) / 1000;
}

logo::Rgb PixelAt(const QImage& frame, int x, int y) {
    const std::uint8_t* pixel = frame.constScanLine(y) + 4 * x;
    return {pixel[0], pixel[1], pixel[2]};
}

// A picture reduced to a palette: one index per pixel, rows from the top.
struct Reduced {
    std::vector<logo::Rgb> palette;
    std::vector<std::uint8_t> indices;
};

void Check(liq_error error, const char* what) {
    if (error != LIQ_OK)
        throw std::runtime_error(std::string("the colour reduction failed ") + what + " (error " +
                                 std::to_string(static_cast<int>(error)) + ")");
}

// Reduces `region` of the frame to at most `colours` colours, one of which is `fixed`.
Reduced Reduce(const QImage& frame, QRect region, int colours, logo::Rgb fixed) {
    const LiqPointer<liq_attr> attr(liq_attr_create());
    Check(liq_set_max_colors(attr.get(), colours), "to start");
    // libimagequant only reads the rows; its interface takes them as writable all the same.
    std::vector<void*> rows(region.height());
    for (int y = 0; y < region.height(); ++y)
        rows[y] = const_cast<std::uint8_t*>(frame.constScanLine(region.y() + y)) + 4 * region.x();
    const LiqPointer<liq_image> image(
        liq_image_create_rgba_rows(attr.get(), rows.data(), region.width(), region.height(), 0.0));
    if (!image)
        Check(LIQ_OUT_OF_MEMORY, "to start");
    Check(liq_image_add_fixed_color(image.get(), {fixed.red, fixed.green, fixed.blue, 255}),
          "to keep the border colour");
    liq_result* rawResult = nullptr;
    Check(liq_image_quantize(image.get(), attr.get(), &rawResult), "to choose the colours");
    const LiqPointer<liq_result> result(rawResult);
    Check(liq_set_dithering_level(result.get(), 1.0f), "to dither");

    Reduced reduced;
    reduced.indices.resize(std::size_t{1} * region.width() * region.height());
    std::vector<unsigned char*> indexRows(region.height());
    for (int y = 0; y < region.height(); ++y)
        indexRows[y] = reduced.indices.data() + std::size_t{1} * y * region.width();
    Check(liq_write_remapped_image_rows(result.get(), image.get(), indexRows.data()),
          "to map the pixels");
    const liq_palette* palette = liq_get_palette(result.get());
    // The border colour counts among the colours asked for; more would overrun the entries.
    if (palette->count > static_cast<unsigned int>(colours))
        Check(LIQ_UNSUPPORTED, "to keep to the colours asked for");
    for (unsigned int i = 0; i < palette->count; ++i)
        reduced.palette.push_back(
            {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
    return reduced;
}

std::size_t NearestEntry(const std::vector<logo::Rgb>& palette, logo::Rgb colour) {
    const auto distance = [colour](logo::Rgb entry) {
        const int red = entry.red - colour.red;
        const int green = entry.green - colour.green;
        const int blue = entry.blue - colour.blue;
        return red * red + green * green + blue * blue;
    };
    return std::min_element(palette.begin(), palette.end(),
                            [&](logo::Rgb a, logo::Rgb b) { return distance(a) < distance(b); }) -
           palette.begin();
}

// Puts the reduced region into the logo with the border colour as entry 0 and the region's other
// colours after it.
void PlaceReduced(const Reduced& reduced, QRect region, logo::Rgb border, logo::LogoImage& logo) {
    const std::size_t borderEntry = NearestEntry(reduced.palette, border);
    std::vector<std::uint8_t> entryOf(reduced.palette.size());
    for (std::size_t i = 0; i < reduced.palette.size(); ++i) {
        entryOf[i] = static_cast<std::uint8_t>(i == borderEntry ? 0 : i < borderEntry ? i + 1 : i);
        logo.palette[entryOf[i]] = reduced.palette[i];
    }
    logo.palette[0] = border;
    for (int y = 0; y < region.height(); ++y) {
        const std::uint8_t* from = reduced.indices.data() + std::size_t{1} * y * region.width();
        std::uint8_t* to =
            logo.pixels.data() + std::size_t{1} * (region.y() + y) * logo::Width + region.x();
        for (int x = 0; x < region.width(); ++x)
            to[x] = entryOf[from[x]];
    }
}

logo::Rgb Mix(logo::Rgb from, logo::Rgb to, double share) {
    const auto channel = [share](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * share));
    };
    return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue)};
}

// The bar's light colour: the picture's most vivid colour, or white when that would hardly
// stand out from the border.
logo::Rgb BarLight(const logo::LogoImage& logo, logo::Rgb border) {
    const auto used = logo.palette.begin() + logo::BarFirstEntry;
    const logo::Rgb vivid =
        *std::max_element(logo.palette.begin(), used,
                          [](logo::Rgb a, logo::Rgb b) { return Vividness(a) < Vividness(b); });
    constexpr int LeastContrast = 1000 * 255 / 4;
    return std::abs(Luma(vivid) - Luma(border)) < LeastContrast ? logo::Rgb{255, 255, 255} : vivid;
}

// The bar: a gradient from the border colour to its light colour and back, which wraps around, so
// that each step of the cycle moves it one entry along.
void DrawBar(logo::LogoImage& logo, logo::Rgb border) {
    const logo::Rgb light = BarLight(logo, border);
    for (int i = 0; i < BarEntries; ++i) {
        const double share = (1 - std::cos(2 * std::numbers::pi * i / BarEntries)) / 2;
        logo.palette[logo::BarFirstEntry + i] = Mix(border, light, share);
    }
    for (int y = BarTop; y < logo::Height; ++y) {
        for (int x = 0; x < logo::Width; ++x) {
            logo.pixels[std::size_t{1} * y * logo::Width + x] =
                static_cast<std::uint8_t>(logo::BarFirstEntry + x / BarColumnsPerEntry);
        }
    }
    logo.firstAnimatedEntry = logo::BarFirstEntry;
}

} // namespace

logo::Rgb DarkestEdgeColour(const QImage& frame, QRect area) {
    logo::Rgb darkest = PixelAt(frame, area.left(), area.top());
    const auto consider = [&](int x, int y) {
        const logo::Rgb colour = PixelAt(frame, x, y);
        if (Luma(colour) < Luma(darkest))
            darkest = colour;
    };
    for (int x = area.left(); x <= area.right(); ++x) {
        consider(x, area.top());
        consider(x, area.bottom());
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        consider(area.left(), y);
        consider(area.right(), y);
    }
    return darkest;
}

logo::LogoImage QuantizeLogo(const FittedPicture& picture, BarMode bar) {
    const logo::Rgb border = DarkestEdgeColour(picture.frame, picture.area);
    logo::LogoImage logo;
    logo.palette.fill(border);
    const bool withBar = bar == BarMode::Moving;
    const QRect region =
        withBar ? picture.area.intersected(QRect(0, 0, logo::Width, BarTop)) : picture.area;
    if (!region.isEmpty()) {
        const int colours = withBar ? static_cast<int>(logo::BarFirstEntry) : logo::PaletteSize;
        PlaceReduced(Reduce(picture.frame, region, colours, border), region, border, logo);
    }
    if (withBar)
        DrawBar(logo, border);
    return logo;
}

} // namespace workshop

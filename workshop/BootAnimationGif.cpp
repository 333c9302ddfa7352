/*
 * Encodes a logo's boot screen as a GIF in memory and hands the finished bytes to the file writer.
 * The pixel indices are built once and written again for every frame; what moves is the colour
 * table, which PaletteAnimation advances by one step after each frame. giflib sends its output
 * through Append into a vector reached by UserData. The calls must keep their order: version,
 * screen description, loop extension, frames, close.
 */
#include "workshop/BootAnimationGif.h"

#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <gif_lib.h>

#include "workshop/BootScreen.h"
#include "workshop/HostFile.h"

namespace workshop {
namespace {

struct ColourMapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, ColourMapDeleter>;

ColourMap MakeColourMap(const logo::Palette& palette) {
    ColourMap map(GifMakeMapObject(logo::PaletteSize, nullptr));
    if (!map)
        throw std::bad_alloc();
    for (int i = 0; i < logo::PaletteSize; ++i)
        map->Colors[i] = {palette[i].red, palette[i].green, palette[i].blue};
    return map;
}

// giflib takes a returned count other than length as a failed write.
int Append(GifFileType* gif, const GifByteType* data, int length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    bytes->insert(bytes->end(), data, data + length);
    return length;
}

// A giflib call that failed: only a failure to allocate is possible when writing to memory.
void Require(int result, GifFileType* gif) {
    if (result == GIF_ERROR)
        throw std::runtime_error(std::string("GIF encoder: ") + GifErrorString(gif->Error));
}

// The application extension that makes browsers and viewers loop the animation for ever.
void PutLoopForever(GifFileType* gif) {
    static const GifByteType Netscape[] = "NETSCAPE2.0";
    static const GifByteType LoopForever[] = {1, 0, 0};
    Require(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), gif);
    // The array has 12 bytes with its closing null; a length of 11 leaves that out.
    Require(EGifPutExtensionBlock(gif, 11, Netscape), gif);
    Require(EGifPutExtensionBlock(gif, sizeof LoopForever, LoopForever), gif);
    Require(EGifPutExtensionTrailer(gif), gif);
}

void PutFrame(GifFileType* gif, const QImage& screen, const logo::Palette& palette, int delay) {
    GraphicsControlBlock control{};
    // Each frame covers the whole screen with opaque pixels, so the one before can stay in place
    // until it is drawn over.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    Require(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension), gif);
    const ColourMap map = MakeColourMap(palette);
    Require(EGifPutImageDesc(gif, 0, 0, ScreenWidth, ScreenHeight, false, map.get()), gif);
    for (int row = 0; row < ScreenHeight; ++row) {
        // giflib takes the row as writable though it only reads it.
        auto* pixels = const_cast<GifPixelType*>(screen.constScanLine(row));
        Require(EGifPutLine(gif, pixels, ScreenWidth), gif);
    }
}

} // namespace

int FrameDelay(int index) {
    // Rounding the end times down, rather than each delay, keeps errors from adding up: frame 0
    // gives 5 - 0 = 5, frame 1 gives 11 - 5 = 6, frame 2 gives 16 - 11 = 5.
    return (index + 1) * AnimationStepMilliseconds / 10 - index * AnimationStepMilliseconds / 10;
}

std::vector<std::uint8_t> EncodeBootAnimation(const logo::LogoImage& image) {
    std::vector<std::uint8_t> bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, Append, &error);
    if (!gif)
        throw std::runtime_error(std::string("GIF encoder: ") + GifErrorString(error));
    // The file is closed whatever happens, and the bytes are good only when the close is.
    const auto close = [&gif] {
        int closeError = 0;
        return EGifCloseFile(std::exchange(gif, nullptr), &closeError) == GIF_OK;
    };
    try {
        // The version goes out with the screen description, so it is set first; the extensions
        // need the 89a form.
        EGifSetGifVersion(gif, true);
        const ColourMap global = MakeColourMap(image.palette);
        Require(EGifPutScreenDesc(gif, ScreenWidth, ScreenHeight, 8, 0, global.get()), gif);
        PaletteAnimation animation(image);
        if (animation.animated())
            PutLoopForever(gif);
        const QImage screen = BootScreen(image, image.palette);
        for (int frame = 0; frame < animation.cycleLength(); ++frame) {
            PutFrame(gif, screen, animation.palette(),
                     animation.animated() ? FrameDelay(frame) : 0);
            animation.Step();
        }
    } catch (...) {
        close();
        throw;
    }
    // The closing call writes the GIF's trailer, so the bytes are incomplete before it.
    if (!close())
        throw std::runtime_error("GIF encoder: the file could not be finished");
    return bytes;
}

void WriteBootAnimation(const logo::LogoImage& image, std::string_view argument) {
    // Encoding finishes before the writer is called, so an encoder error leaves the file alone.
    WriteArgumentFile(argument, EncodeBootAnimation(image));
}

} // namespace workshop

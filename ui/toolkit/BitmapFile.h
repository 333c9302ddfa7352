#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <QImage>

// Windows bitmap files for the preview, read as the toolkit's picture loader reads them whatever
// the file's name, as Qt's bitmap reader reads them: 1-, 4-, 8-, 16-, 24- and 32-bit pixels, RLE4
// and RLE8 compression, bottom-up and top-down rows. A logo is decoded without it, by the reader
// of logo files (logo::ReadLogo), as the machine reads it. The preview shows logos of 320 x 400
// pixels, so it holds back from pictures far larger than a screen instead of allocating them.

// The most pixels a previewed picture may declare: 2048 x 2048.
inline constexpr std::int64_t MaxPreviewPixels = std::int64_t{2048} * 2048;
// The largest file the preview reads: even the most wasteful encoding spends no more than four
// bytes a pixel, plus its headers and palette.
inline constexpr std::size_t MaxPreviewFileBytes = MaxPreviewPixels * 4 + 64 * 1024;

// Decodes the bytes of a bitmap file into Format_RGB32. Throws platform::PlatformError "Bitmap
// image is not valid" for anything else: another format, a file cut short, a header that
// contradicts itself, or a picture larger than MaxPreviewPixels.
QImage DecodeBitmap(std::span<const std::uint8_t> file);

// Reads the file at a Windows path and decodes it. Throws platform::PlatformError when the file
// cannot be read (a directory, a device or a pipe among them), and as DecodeBitmap, also for a
// file larger than MaxPreviewFileBytes.
QImage LoadBitmapFile(std::string_view windowsPath);

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <QImage>

// Windows bitmap files, read as the toolkit's picture loader reads them whatever the file's name:
// 1-, 4-, 8-, 16-, 24- and 32-bit pixels, RLE4 and RLE8 compression, bottom-up and top-down rows.

// The most pixels a picture may declare: beyond it the picture is refused instead of allocated.
inline constexpr std::uint64_t MaxBitmapPixels = 64ull * 1024 * 1024;

// Decodes the bytes of a bitmap file. Throws platform::PlatformError "Bitmap image is not valid"
// for anything else: another format, a file cut short, a header that contradicts itself, or a
// picture larger than MaxBitmapPixels.
QImage DecodeBitmap(std::span<const std::uint8_t> file);

// Reads the file at a Windows path and decodes it. Throws platform::PlatformError when the file
// cannot be opened or read, and as DecodeBitmap.
QImage LoadBitmapFile(std::string_view windowsPath);

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <QImage>

// Reads a picture file in any format Qt has a reader for, turned as its metadata says, into
// Format_RGB32, or Format_ARGB32_Premultiplied when it has transparency: the two forms that Qt
// scales smoothly as they are. A picture that its reader finds damaged or cut short is refused,
// not made up from what could be read.

namespace workshop {

// The most pixels a picture may have: 16,384 x 16,384, a gigabyte at four bytes a pixel. A file
// whose header declares more is refused before anything is decoded.
inline constexpr std::int64_t MaxPicturePixels = std::int64_t{16384} * 16384;

// The largest picture file read: 256 MB, more than any photograph needs.
inline constexpr std::size_t MaxPictureFileBytes = std::size_t{256} * 1024 * 1024;

// Decodes the bytes of a picture file that the user calls `name`. Throws std::runtime_error
// "<name>: <what is wrong>" when the bytes are not a picture, declare one that is too large, or
// are damaged or cut short.
QImage DecodePicture(std::span<const std::uint8_t> file, const std::string& name);

// Reads the picture file that a command's argument names (a Windows path on the machine's drives
// or a host path) and decodes it. Throws std::runtime_error "<argument>: <what is wrong>", also
// when the file cannot be read: a pipe, a device or a file of more than MaxPictureFileBytes is
// refused without waiting on it.
QImage ReadPicture(std::string_view argument);

} // namespace workshop

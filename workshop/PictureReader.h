#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <QImage>

// Reads a picture file in any format Qt has a reader for, turned as its metadata says, into
// Format_RGB32, or Format_ARGB32_Premultiplied when it has transparency: the two forms that Qt
// scales smoothly as they are.

namespace workshop {

// The most pixels a picture may have: 16,384 x 16,384, a gigabyte at four bytes a pixel. A file
// whose header declares more is refused before anything is decoded.
inline constexpr std::int64_t MaxPicturePixels = std::int64_t{16384} * 16384;

// Reads the host file `file`, which the user calls `name`. Throws std::runtime_error
// "<name>: <what is wrong>" when the file cannot be opened, is not a picture, is too large or
// cannot be decoded.
QImage ReadPicture(const std::filesystem::path& file, const std::string& name);

} // namespace workshop

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/FileReadError.h"
#include "platform/host/WholeFile.h"

// The one way the program reads a file whole: a logo, a picture, a settings or startup file.
// Only regular files are read; anything else is refused at once, without waiting on it.

namespace platform {

// The whole content of a regular file of at most maxBytes. Throws FileReadError with a message
// that names the path and says what is wrong: not a regular file (a FIFO, a device, a directory,
// refused without waiting), larger than maxBytes bytes (also when the file grows while it is
// read), a link that leads off the path's drive, or the system's reason.
std::vector<std::uint8_t> ReadSmallFile(std::string_view windowsPath, std::size_t maxBytes);

} // namespace platform

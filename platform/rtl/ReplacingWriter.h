#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error/FileWriteError.h"
#include "platform/host/HostWriter.h"
#include "platform/volume/Volume.h"

// The one way the program replaces a file whole: a logo, a GIF, a settings file. The new content
// goes into a temporary file beside the old one, takes over what the old file had (owner and
// group as far as permitted, permission bits, DOS attributes) and replaces it in one rename, so
// that the file is always wholly old or wholly new. A link is kept and the file it points at is
// replaced. Only regular files are ever replaced.
namespace platform {

// Replaces the file at a Windows path with `data`. Links are followed only while they stay on the
// path's drive. A new file, where the options allow one, gets the umask's permission bits and no
// DOS attributes but archive. Throws FileWriteError when the path names no file (or no place for
// one) on the machine's drives, leads off its drive, is not a regular file, or when the write
// fails. A slot's logo file is replaced through ReplaceLogoFile (Originals.h), which keeps its
// original first.
void ReplaceFile(std::string_view windowsPath, std::span<const std::uint8_t> data,
                 ReplaceOptions options = {});

} // namespace platform

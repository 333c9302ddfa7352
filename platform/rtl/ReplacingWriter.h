#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/error/FileWriteError.h"
#include "platform/volume/Volume.h"

// The one way the program replaces a file whole: a logo, a GIF, a settings file. The new content
// goes into a temporary file beside the old one, takes over what the old file had (owner and
// group as far as permitted, permission bits, DOS attributes) and replaces it in one rename, so
// that the file is always wholly old or wholly new. A link is kept and the file it points at is
// replaced. Only regular files are ever replaced.
namespace platform {

class AtomicFile;

// Replaces the file at a Windows path with `data`. Links are followed only while they stay on the
// path's drive. A new file, where the options allow one, gets the umask's permission bits and no
// DOS attributes but archive. Throws FileWriteError when the path names no file (or no place for
// one) on the machine's drives, leads off its drive, is not a regular file, or when the write
// fails. A slot's logo file is replaced through ReplaceLogoFile (Originals.h), which keeps its
// original first.
void ReplaceFile(std::string_view windowsPath, std::span<const std::uint8_t> data,
                 ReplaceOptions options = {});

// The same for a host file outside the drives (a GIF written to a host path, a file of the
// prefix): links are followed wherever they lead, and DOS attributes are not looked at.
void ReplaceHostFile(const std::filesystem::path& hostPath, std::span<const std::uint8_t> data,
                     IfMissing ifMissing = IfMissing::Create);

// Replaces a host file outside the drives with what `write` puts into the new file, which may
// throw (then nothing is replaced) or return false (then the write's error is the reason).
// Returns the status of the file now in place. Throws FileWriteError.
struct stat ReplaceHostFileWith(const std::filesystem::path& hostPath, IfMissing ifMissing,
                                const std::function<bool(AtomicFile&)>& write);

// Makes a host directory outside the drives with every parent that is missing, such as the
// directory of a host file that ReplaceHostFile is to create. Throws FileWriteError with the
// system's reason.
void MakeHostDirectories(const std::filesystem::path& hostPath);

// Removes a host file outside the drives, or the link that stands in its place (never what the
// link points at); a file that is not there is no failure. Throws FileWriteError with the
// system's reason.
void RemoveHostFile(const std::filesystem::path& hostPath);

} // namespace platform

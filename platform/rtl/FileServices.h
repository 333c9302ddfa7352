#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/volume/Volume.h"

namespace platform {

// The path resolves and is a directory (links followed).
bool DirectoryExists(std::string_view path);

// The path resolves and is not a directory (links followed); hidden and system files count.
bool FileExists(std::string_view path);

// Makes an existing directory the current one; false when the path names no directory. Only
// the layer's current directory changes, never the host process's.
bool SetCurrentDir(std::string_view windowsPath);

// The DOS attributes of an existing file or directory, or -1 when the path does not resolve.
// Archive is set on every file, except on FAT, which keeps its own.
int FileGetAttr(std::string_view path);

// Sets exactly the given read-only, hidden and system attributes (others are ignored, and so is
// setting read-only on a directory, which only ever clears it); false, with nothing changed,
// when the path names no existing file, leads off its drive through a link, or the change is
// refused, such as hidden or system on a file system that cannot keep them.
bool FileSetAttr(std::string_view path, int attributes);

// Copies the source's data and DOS attributes over the target, all or nothing: the data goes
// into a temporary file beside the target, is flushed to disk and replaces the target by one
// rename. The copy keeps the replaced file's permission bits (a new one gets the umask's), less
// the write bits when the source is read-only. Fails when the target exists and failIfExists is
// set, when the target is read-only or hidden (whoever runs the program), when source and target
// are the same file, when the source cannot be read, and when the bytes read from the source
// leave the accepted sizes. A target that is a link is replaced where it points, provided that
// lies on the target's drive; a link that points at nothing is refused.
bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              SizeWindow accepted = {});

} // namespace platform

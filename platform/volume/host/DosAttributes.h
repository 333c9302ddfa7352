#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>

// Internal to the platform layer: the DOS attributes of host files, kept as Wine keeps them.
// Read-only is the absence of every write permission bit; hidden and system live in the
// extended attribute user.DOSATTRIB as hexadecimal text ("0x6"); a name with a leading dot is
// hidden while that attribute is absent; on a FAT mount the file system's own attributes,
// reached through its ioctls, take the place of all that.
namespace platform::dos {

// The attributes of the file at hostPath, whose status (links followed) the caller has read.
// `name` is the file's name in its directory, for the leading-dot rule.
int ReadAttributes(const std::string& hostPath, std::string_view name, const struct stat& status);

// Gives an existing file, whose status (links followed) the caller has read, exactly the
// read-only, hidden and system attributes of `attributes`, also when the file is read-only to
// its owner; false, with nothing changed, when the file system or the host refuses. A directory
// is never made read-only, as in Wine (without write bits a Linux directory refuses new files, a
// Windows one does not); clearing read-only gives it its write bits back.
bool WriteAttributes(const std::string& hostPath, std::string_view name, const struct stat& status,
                     int attributes);

// The permission bits that give a file, whose status the caller has read, the read-only
// attribute of `attributes` or take it away: no write bit at all; or, for a file that has none,
// the owner's write bit back and the group's and others' where they may read, within the umask.
mode_t ModeFor(const struct stat& status, int attributes);

// Stores exactly the hidden and system attributes of `attributes` for the file at hostPath,
// which will be known by `name` (a copy that is still under a temporary name); false when refused.
bool WriteHiddenAndSystem(const std::string& hostPath, std::string_view name, int attributes);

} // namespace platform::dos

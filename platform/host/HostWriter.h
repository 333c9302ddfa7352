#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <sys/stat.h>

#include "platform/error/FileWriteError.h"
#include "platform/host/AtomicFile.h"

// The replacement of a host file whole, and the pieces that a drive's writer shares: the file it
// replaces is found where its links lead and is never anything but a regular file; the new
// content is made ready beside it, takes over the old file's owner and permission bits, and is
// put in place in one step.
namespace platform {

// The sizes a copy accepts of its source: at least Min and less than Max bytes.
struct SizeWindow {
    std::uint64_t Min = 0;
    std::uint64_t Max = UINT64_MAX;

    bool Contains(std::uint64_t size) const { return size >= Min && size < Max; }
};

// Whether a write may create a file where none is.
enum class IfMissing { Refuse, Create };

// A host file with its name in its directory (for the leading-dot rule) and its status, links
// followed.
struct HostFile {
    std::string path;
    std::string name;
    struct stat status {};
};

HostFile MakeHostFile(std::string path, const struct stat& status);

// The file that a replacement writes: an existing regular file where the links lead, or the
// place of a new one.
struct ReplaceTarget {
    HostFile file;
    bool exists = false;
};

// No target, with the errno `why` in `error`.
std::optional<ReplaceTarget> NoTarget(int& error, int why);

// The target of a write to an existing host file, found already: a regular file, or nothing with
// the errno in `error`: EISDIR for a directory, EINVAL for another file that is not a regular
// file, such as a device or a FIFO.
std::optional<ReplaceTarget> ExistingRegularTarget(HostFile file, int& error);

// The place of a new file, whose directory must exist (where the links lead); nothing with the
// errno in `error` else.
std::optional<ReplaceTarget> NewFileTarget(const std::filesystem::path& place, int& error);

// The target of a write to a host file outside the drives: where its links lead, wherever that
// is. The same errors, and ENOENT for a missing directory.
std::optional<ReplaceTarget> FindHostTarget(const std::filesystem::path& hostPath, int& error);

// The text of a failure to write a target: the system's, but "not a regular file" for EINVAL.
std::string WriteFailureReason(int error);

// The permission bits of the new file: the replaced file's, or the umask's for a new one.
mode_t KeptMode(const ReplaceTarget& target);

// Gives the new file the replaced file's owner and group as far as the process may: an ordinary
// user cannot give a file away, but may keep its group when it is one of the user's own. Then
// `beforeMode`, when given (a step that needs the file still writable, which fails the file
// itself), then the permission bits.
bool ApplyOwnerAndMode(AtomicFile& file, const ReplaceTarget& target, mode_t mode,
                       const std::function<bool()>& beforeMode = {});

// Copies the bytes that `read` gives (as read(2) does) to the end into `to`, failing as soon as
// they leave the accepted sizes: what is copied is exactly the file that was measured, however it
// changes.
bool CopyBytes(const std::function<long(std::span<char>)>& read, AtomicFile& to,
               SizeWindow accepted);

// Copies the bytes of an open file to the end into `to` in the same way.
bool CopyData(int from, AtomicFile& to, SizeWindow accepted = {});

// Replaces a host file outside the drives (a GIF written to a host path, a file of the prefix)
// with `data`: links are followed wherever they lead, and DOS attributes are not looked at. Throws
// FileWriteError.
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

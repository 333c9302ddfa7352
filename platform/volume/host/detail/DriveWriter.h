#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <sys/stat.h>

#include "platform/host/AtomicFile.h"
#include "platform/host/HostWriter.h"
#include "platform/volume/Volume.h"

// Internal to the host volume: the replacing writer's pieces on a drive. A replacement finds the
// file it replaces (where links lead, never anything but a regular file), makes its new content
// ready beside it, gives it what the old file had, and puts it in place in one step; copies can be
// made ready beside their targets and put in place later, so that several files are replaced all or
// nothing.
namespace platform {

// The target of a write to a Windows path: links are followed only while they stay on the
// path's drive, and one that points at nothing is refused, since creating a file at its far end
// could write anywhere. Nothing, with the errno in `error`, when there is no such place: ENOENT
// (unresolved, or a missing directory), EXDEV (a link that leads off the drive), EISDIR (a
// directory), EINVAL (another file that is not a regular file, such as a device or a FIFO).
std::optional<ReplaceTarget> FindDriveTarget(const LocatedPath& windowsPath, int& error);

// Gives the new file the replaced file's owner and group as far as the process may: an ordinary
// user cannot give a file away, but may keep its group when it is one of the user's own. Then the
// DOS attributes, when given (while the file is still writable), then the permission bits.
bool ApplyOwnerAttributesAndMode(AtomicFile& file, const ReplaceTarget& target,
                                 std::optional<int> attributes, mode_t mode);

// The permission bits of a copy with the given DOS attributes: those of the file it replaces (a
// new file, the umask's), less the write bits when the attributes are read-only. A copy takes
// DOS attributes, which on Windows travel with the file, but not the source's Unix permissions.
mode_t CopyMode(const ReplaceTarget& target, int attributes);

// The data of an open host file, with the DOS attributes given, staged over the file at a
// Windows path whatever that file's own attributes: where its links lead, on its drive, or a new
// file where it is missing. The staged file keeps the replaced file's owner and permission bits,
// with the write bits that the read-only attribute asks for. Commit puts it in place.
class StagedCopy {
  public:
    StagedCopy(int source, const LocatedPath& target, int attributes);

    // Everything is staged (and nothing has failed yet).
    bool valid() const { return file_ && file_->valid(); }
    // The errno of the first failure, 0 while there was none.
    int error() const { return file_ ? file_->error() : error_; }
    bool Commit() { return valid() && file_->Commit(); }

  private:
    std::unique_ptr<AtomicFile> file_;
    int error_ = 0;
};

// ReplaceFile on a drive that is a host directory.
void ReplaceDriveFile(const LocatedPath& windowsPath, std::span<const std::uint8_t> data,
                      ReplaceOptions options);

} // namespace platform

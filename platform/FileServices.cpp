/*
 * Answers questions about files named by Windows paths, changes their DOS attributes and copies
 * them. Each call turns the Windows path into a host path and reads its status once; that status
 * then travels with the path, so type, size, identity and attributes are judged from the same
 * reading. Changes act on the file that links lead to, and only on the path's own drive. A copy
 * makes its checks before it creates the new file, which takes the target's place as the last
 * step.
 */
#include "platform/FileServices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/DosAttributes.h"
#include "platform/DriveBounds.h"
#include "platform/Paths.h"
#include "platform/StagedCopy.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::optional<HostFile> FindExisting(std::string_view windowsPath) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    struct stat status {};
    if (!host || stat(host->c_str(), &status) != 0)
        return std::nullopt;
    return MakeHostFile(host->native(), status);
}

int AttributesOf(const HostFile& file) {
    return dos::ReadAttributes(file.path, file.name, file.status);
}

// The existing file that a change of the Windows path acts on: where its links lead, on its
// drive.
std::optional<HostFile> FindWritable(std::string_view windowsPath) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    if (!host)
        return std::nullopt;
    // The attributes must land on the file itself, so the status and the path handed on are those
    // of the link's end, not of the link.
    std::optional<fs::path> resolved = ResolvedOnDrive(*host, windowsPath);
    struct stat status {};
    if (!resolved || stat(resolved->c_str(), &status) != 0)
        return std::nullopt;
    return MakeHostFile(std::move(resolved->native()), status);
}

// Windows refuses to copy over a read-only or hidden file and onto the source itself. The
// layer decides this itself: running as root, the host would let every write through.
bool MayReplace(const ReplaceTarget& target, const struct stat& source, bool failIfExists) {
    if (!target.exists)
        return true;
    const struct stat& status = target.file.status;
    if (failIfExists)
        return false;
    // Device and inode together identify a file, so another spelling, a symbolic link or a hard
    // link to the source is caught too.
    if (status.st_dev == source.st_dev && status.st_ino == source.st_ino)
        return false;
    // A system file may be replaced: 0x24 & 0x03 is 0, while a hidden one, 0x22, leaves 0x02 and
    // is refused.
    return (AttributesOf(target.file) & (faReadOnly | faHidden)) == 0;
}

} // namespace

bool DirectoryExists(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
    return file && S_ISDIR(file->status.st_mode);
}

bool FileExists(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
    // Whatever is not a directory counts, so a FIFO exists here although CopyFile takes regular
    // files alone.
    return file && !S_ISDIR(file->status.st_mode);
}

int FileGetAttr(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
    return file ? AttributesOf(*file) : -1;
}

bool FileSetAttr(std::string_view path, int attributes) {
    const std::optional<HostFile> file = FindWritable(path);
    return file && dos::WriteAttributes(file->path, file->name, file->status, attributes);
}

bool SizeWindow::Contains(std::uint64_t size) const {
    // Max itself is outside: with Min 10 and Max 20, sizes 10 to 19 pass.
    return size >= Min && size < Max;
}

bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              SizeWindow accepted) {
    const std::optional<fs::path> sourcePath = HostPath(source);
    if (!sourcePath)
        return false;
    // Non-blocking, so that a FIFO in the source's place cannot hang the open.
    const UniqueFd input(open(sourcePath->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    // The status comes from the open descriptor, so it describes the very file whose data is read.
    // CopyData gets the size window again, since the source can still grow or shrink after this
    // check.
    if (!input || fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !accepted.Contains(static_cast<std::uint64_t>(status.st_size)))
        return false;
    const int sourceAttributes = AttributesOf(MakeHostFile(sourcePath->native(), status));
    int error = 0;
    const std::optional<ReplaceTarget> destination = FindDriveTarget(target, error);
    if (!destination || !MayReplace(*destination, status, failIfExists))
        return false;

    AtomicFile copy(destination->file.path);
    // The order matters: data first, then owner, attributes and mode, and Commit last, so a
    // failure in any earlier step leaves the target as it was. Commit is told of failIfExists
    // again because a target may have appeared since MayReplace looked.
    return CopyData(input.get(), copy, accepted) &&
           ApplyOwnerAttributesAndMode(copy, *destination, sourceAttributes,
                                       CopyMode(*destination, sourceAttributes)) &&
           copy.Commit(failIfExists ? AtomicFile::Replace::IfAbsent : AtomicFile::Replace::Always);
}

} // namespace platform

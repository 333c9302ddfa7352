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

// A host file with its name in its directory (for the leading-dot rule) and its status, links
// followed.
struct HostFile {
    std::string path;
    std::string name;
    struct stat status {};
};

HostFile MakeHostFile(std::string path, const struct stat& status) {
    std::string name = fs::path(path).filename().native();
    return {std::move(path), std::move(name), status};
}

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
    std::optional<fs::path> resolved = ResolvedOnDrive(*host, windowsPath);
    struct stat status {};
    if (!resolved || stat(resolved->c_str(), &status) != 0)
        return std::nullopt;
    return MakeHostFile(std::move(resolved->native()), status);
}

// The file that a copy replaces or creates. A link is followed to the file it points at, which
// is the one replaced; a link that points at nothing is refused, since creating a file at its
// far end could write anywhere.
struct CopyTarget {
    HostFile file;
    bool exists = false;
};

std::optional<CopyTarget> FindTarget(std::string_view windowsPath) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    struct stat status {};
    if (!host)
        return std::nullopt;
    if (lstat(host->c_str(), &status) == 0) {
        std::optional<HostFile> existing = FindWritable(windowsPath);
        if (!existing)
            return std::nullopt;
        return CopyTarget{std::move(*existing), true};
    }
    if (errno != ENOENT || !ResolvedOnDrive(host->parent_path(), windowsPath))
        return std::nullopt;
    return CopyTarget{MakeHostFile(host->native(), status), false};
}

// Windows refuses to copy over a read-only or hidden file and onto the source itself. The
// layer decides this itself: running as root, the host would let every write through.
bool MayReplace(const CopyTarget& target, const struct stat& source, bool failIfExists) {
    if (!target.exists)
        return true;
    const struct stat& status = target.file.status;
    if (failIfExists || S_ISDIR(status.st_mode))
        return false;
    if (status.st_dev == source.st_dev && status.st_ino == source.st_ino)
        return false;
    return (AttributesOf(target.file) & (faReadOnly | faHidden)) == 0;
}

// The copy takes the source's DOS attributes, which on Windows travel with the file, but not its
// Unix permission bits: it keeps those of the file it replaces (a new file, the umask's), less
// the write bits when the source is read-only.
mode_t CopyMode(const CopyTarget& target, int sourceAttributes) {
    constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    mode_t mode = target.exists ? target.file.status.st_mode & 07777 : 0666 & ~ProcessUmask();
    if (sourceAttributes & faReadOnly)
        mode &= ~WriteBits;
    return mode;
}

// Gives the copy its attributes and permission bits. The extended attribute goes first, while
// the copy is writable. An owner that cannot be kept (an ordinary user replacing another's file)
// is not.
bool ApplyAttributes(AtomicFile& copy, const CopyTarget& target, int attributes, mode_t mode) {
    const struct stat& old = target.file.status;
    if (target.exists && fchown(copy.fd(), old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return copy.Fail(errno);
    if (!dos::WriteHiddenAndSystem(copy.path(), target.file.name, attributes))
        return copy.Fail(EPERM);
    return fchmod(copy.fd(), mode) == 0 || copy.Fail(errno);
}

} // namespace

bool CopyData(int from, AtomicFile& to, SizeWindow accepted) {
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return to.Fail(errno);
        if (got == 0)
            return accepted.Contains(copied) || to.Fail(EFBIG);
        copied += static_cast<std::uint64_t>(got);
        if (copied >= accepted.Max || !to.Write({buffer.data(), static_cast<std::size_t>(got)}))
            return to.Fail(EFBIG);
    }
}

StagedCopy::StagedCopy(int source, std::string_view target, int attributes) {
    const std::optional<CopyTarget> destination = FindTarget(target);
    if (!destination || S_ISDIR(destination->file.status.st_mode)) {
        error_ = destination ? EISDIR : ENOENT;
        return;
    }
    file_ = std::make_unique<AtomicFile>(destination->file.path);
    // The attributes given are the file's own, read-only included, whatever the replaced file's.
    const mode_t mode = destination->exists ? dos::ModeFor(destination->file.status, attributes)
                                            : CopyMode(*destination, attributes);
    if (CopyData(source, *file_))
        ApplyAttributes(*file_, *destination, attributes, mode);
}

bool DirectoryExists(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
    return file && S_ISDIR(file->status.st_mode);
}

bool FileExists(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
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
    if (!input || fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !accepted.Contains(static_cast<std::uint64_t>(status.st_size)))
        return false;
    const int sourceAttributes = AttributesOf(MakeHostFile(sourcePath->native(), status));
    const std::optional<CopyTarget> destination = FindTarget(target);
    if (!destination || !MayReplace(*destination, status, failIfExists))
        return false;

    AtomicFile copy(destination->file.path);
    return CopyData(input.get(), copy, accepted) &&
           ApplyAttributes(copy, *destination, sourceAttributes,
                           CopyMode(*destination, sourceAttributes)) &&
           copy.Commit(failIfExists ? AtomicFile::Replace::IfAbsent : AtomicFile::Replace::Always);
}

} // namespace platform

#include "platform/rtl/ReplacingWriter.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "base/ErrorText.h"
#include "platform/machine/Paths.h"
#include "platform/volume/host/detail/DriveWriter.h"
#include "platform/volume/Volume.h"
#include "platform/volume/host/DosAttributes.h"
#include "platform/volume/host/detail/DriveBounds.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::optional<ReplaceTarget> Refused(int& error, int why) {
    error = why;
    return std::nullopt;
}

// An existing target must be a regular file: a rename over a directory, a device or a FIFO would
// put a file where the machine expects something else.
std::optional<ReplaceTarget> ExistingRegular(HostFile file, int& error) {
    if (S_ISDIR(file.status.st_mode))
        return Refused(error, EISDIR);
    if (!S_ISREG(file.status.st_mode))
        return Refused(error, EINVAL);
    return ReplaceTarget{std::move(file), true};
}

// A missing file's place: its directory must exist (where the links lead).
std::optional<ReplaceTarget> NewFileAt(const fs::path& place, int& error) {
    struct stat status {};
    if (stat(place.parent_path().c_str(), &status) != 0)
        return Refused(error, errno);
    if (!S_ISDIR(status.st_mode))
        return Refused(error, ENOTDIR);
    return ReplaceTarget{MakeHostFile(place.native(), {}), false};
}

std::string Reason(int error, std::string_view windowsPath) {
    if (error == EXDEV)
        return OffDriveReason(windowsPath);
    if (error == EINVAL)
        return "not a regular file";
    return base::ErrorText(error);
}

// The permission bits of the new file: the replaced file's, or the umask's for a new one.
mode_t KeptMode(const ReplaceTarget& target) {
    return target.exists ? target.file.status.st_mode & 07777 : 0666 & ~ProcessUmask();
}

// Owner and group where the process may give them; else the group alone, which an ordinary user
// may give to a file when it is one of the user's groups; else neither.
bool KeepOwner(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        return true;
    if (errno != EPERM)
        return false;
    return fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0 || errno == EPERM;
}

} // namespace

HostFile MakeHostFile(std::string path, const struct stat& status) {
    std::string name = fs::path(path).filename().native();
    return {std::move(path), std::move(name), status};
}

std::optional<ReplaceTarget> ExistingRegularTarget(HostFile file, int& error) {
    return ExistingRegular(std::move(file), error);
}

std::optional<ReplaceTarget> FindDriveTarget(std::string_view windowsPath, int& error) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    if (!host)
        return Refused(error, ENOENT);
    struct stat status {};
    if (lstat(host->c_str(), &status) == 0) {
        std::error_code resolveError;
        const fs::path resolved = fs::canonical(*host, resolveError);
        if (resolveError)
            return Refused(error, resolveError.value());
        if (!ResolvedOnDrive(resolved, windowsPath))
            return Refused(error, EXDEV);
        if (stat(resolved.c_str(), &status) != 0)
            return Refused(error, errno);
        return ExistingRegular(MakeHostFile(resolved.native(), status), error);
    }
    if (errno != ENOENT)
        return Refused(error, errno);
    if (!ResolvedOnDrive(host->parent_path(), windowsPath))
        return Refused(error, EXDEV);
    return NewFileAt(*host, error);
}

std::optional<ReplaceTarget> FindHostTarget(const fs::path& hostPath, int& error) {
    std::error_code resolveError;
    // Made absolute first: a relative path to a new file would otherwise resolve to a bare name,
    // whose directory is "".
    const fs::path absolute = fs::absolute(hostPath, resolveError);
    const fs::path resolved =
        resolveError ? fs::path() : fs::weakly_canonical(absolute, resolveError);
    if (resolveError)
        return Refused(error, resolveError.value());
    struct stat status {};
    if (stat(resolved.c_str(), &status) == 0)
        return ExistingRegular(MakeHostFile(resolved.native(), status), error);
    if (errno != ENOENT)
        return Refused(error, errno);
    return NewFileAt(resolved, error);
}

bool ApplyOwnerAttributesAndMode(AtomicFile& file, const ReplaceTarget& target,
                                 std::optional<int> attributes, mode_t mode) {
    if (target.exists && !KeepOwner(file.fd(), target.file.status))
        return file.Fail(errno);
    if (attributes && !dos::WriteHiddenAndSystem(file.path(), target.file.name, *attributes))
        return file.Fail(EPERM);
    return fchmod(file.fd(), mode) == 0 || file.Fail(errno);
}

mode_t CopyMode(const ReplaceTarget& target, int attributes) {
    constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    const mode_t mode = KeptMode(target);
    return attributes & faReadOnly ? mode & ~WriteBits : mode;
}

bool CopyBytes(const std::function<long(std::span<char>)>& read, AtomicFile& to,
               SizeWindow accepted) {
    std::vector<char> buffer(128 * 1024);
    std::uint64_t copied = 0;
    for (;;) {
        const long got = read(buffer);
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

bool CopyData(int from, AtomicFile& to, SizeWindow accepted) {
    return CopyBytes(
        [from](std::span<char> buffer) {
            return static_cast<long>(read(from, buffer.data(), buffer.size()));
        },
        to, accepted);
}

StagedCopy::StagedCopy(int source, std::string_view target, int attributes) {
    const std::optional<ReplaceTarget> destination = FindDriveTarget(target, error_);
    if (!destination)
        return;
    file_ = std::make_unique<AtomicFile>(destination->file.path);
    // The attributes given are the file's own, read-only included, whatever the replaced file's.
    const mode_t mode = destination->exists ? dos::ModeFor(destination->file.status, attributes)
                                            : CopyMode(*destination, attributes);
    if (CopyData(source, *file_))
        ApplyOwnerAttributesAndMode(*file_, *destination, attributes, mode);
}

void ReplaceFile(std::string_view windowsPath, std::span<const std::uint8_t> data,
                 ReplaceOptions options) {
    Volume* volume = VolumeOfPath(windowsPath);
    if (!volume)
        throw FileWriteError(std::string(windowsPath), "not on the machine's drives");
    volume->ReplaceFile(windowsPath, data, options);
}

void ReplaceDriveFile(std::string_view windowsPath, std::span<const std::uint8_t> data,
                      ReplaceOptions options) {
    const std::string shown(windowsPath);
    int error = 0;
    const std::optional<ReplaceTarget> target = FindDriveTarget(windowsPath, error);
    if (target && !target->exists && options.ifMissing == IfMissing::Refuse)
        error = ENOENT;
    if (error != 0)
        throw FileWriteError(shown, Reason(error, windowsPath));
    const HostFile& old = target->file;
    const int attributes =
        target->exists ? dos::ReadAttributes(old.path, old.name, old.status) : faArchive;
    AtomicFile file(old.path);
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (!file.Write(bytes) ||
        !ApplyOwnerAttributesAndMode(file, *target, attributes, KeptMode(*target)) ||
        !file.Commit())
        throw FileWriteError(shown, Reason(file.error(), windowsPath));
}

struct stat ReplaceHostFileWith(const fs::path& hostPath, IfMissing ifMissing,
                                const std::function<bool(AtomicFile&)>& write) {
    int error = 0;
    const std::optional<ReplaceTarget> target = FindHostTarget(hostPath, error);
    if (target && !target->exists && ifMissing == IfMissing::Refuse)
        error = ENOENT;
    if (error != 0)
        throw FileWriteError(hostPath.string(), Reason(error, {}));
    AtomicFile file(target->file.path);
    struct stat written {};
    if (!write(file) ||
        !ApplyOwnerAttributesAndMode(file, *target, std::nullopt, KeptMode(*target)) ||
        !file.Commit() || fstat(file.fd(), &written) != 0)
        throw FileWriteError(hostPath.string(),
                             Reason(file.error() != 0 ? file.error() : errno, {}));
    return written;
}

void ReplaceHostFile(const fs::path& hostPath, std::span<const std::uint8_t> data,
                     IfMissing ifMissing) {
    ReplaceHostFileWith(hostPath, ifMissing, [data](AtomicFile& file) {
        return file.Write({reinterpret_cast<const char*>(data.data()), data.size()});
    });
}

void MakeHostDirectories(const fs::path& hostPath) {
    std::error_code error;
    fs::create_directories(hostPath, error);
    if (error)
        throw FileWriteError(hostPath.string(), std::generic_category().message(error.value()));
}

void RemoveHostFile(const fs::path& hostPath) {
    if (unlink(hostPath.c_str()) != 0 && errno != ENOENT)
        throw FileWriteError(hostPath.string(), std::generic_category().message(errno));
}

} // namespace platform

/*
 * Replaces host files whole, keeping the permission bits of the old file and as much of its
 * ownership as the process may give. FindHostTarget resolves the path and tells an existing
 * regular file from a new one; ReplaceHostFileWith then lets a callback fill an AtomicFile,
 * applies owner and mode, and commits. Helpers report failure through an errno, in an out
 * parameter or recorded in the AtomicFile, and the functions that replace, create or remove turn
 * it into a FileWriteError.
 */
#include "platform/host/HostWriter.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "base/ErrorText.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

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
    // Taken before the path is moved into the result.
    std::string name = fs::path(path).filename().native();
    return {std::move(path), std::move(name), status};
}

std::optional<ReplaceTarget> NoTarget(int& error, int why) {
    error = why;
    return std::nullopt;
}

// An existing target must be a regular file: a rename over a directory, a device or a FIFO would
// put a file where the machine expects something else.
std::optional<ReplaceTarget> ExistingRegularTarget(HostFile file, int& error) {
    if (S_ISDIR(file.status.st_mode))
        return NoTarget(error, EISDIR);
    if (!S_ISREG(file.status.st_mode))
        return NoTarget(error, EINVAL);
    return ReplaceTarget{std::move(file), true};
}

std::optional<ReplaceTarget> NewFileTarget(const fs::path& place, int& error) {
    struct stat status {};
    // The directory must already exist, since nothing on this route creates one.
    if (stat(place.parent_path().c_str(), &status) != 0)
        return NoTarget(error, errno);
    if (!S_ISDIR(status.st_mode))
        return NoTarget(error, ENOTDIR);
    // The status stays all zeros for a new file, so exists must be tested before it is used, as
    // KeptMode and ApplyOwnerAndMode do.
    return ReplaceTarget{MakeHostFile(place.native(), {}), false};
}

// Sets error on failure alone, so a caller that tests it must start it at 0.
std::optional<ReplaceTarget> FindHostTarget(const fs::path& hostPath, int& error) {
    std::error_code resolveError;
    // Made absolute first: a relative path to a new file would otherwise resolve to a bare name,
    // whose directory is "".
    const fs::path absolute = fs::absolute(hostPath, resolveError);
    // Links in the part that exists are resolved and the missing rest is kept: with /a/link
    // leading to /b, /a/link/new becomes /b/new. The later rename thus replaces the file a link
    // leads to, not the link.
    const fs::path resolved =
        resolveError ? fs::path() : fs::weakly_canonical(absolute, resolveError);
    if (resolveError)
        return NoTarget(error, resolveError.value());
    struct stat status {};
    if (stat(resolved.c_str(), &status) == 0)
        return ExistingRegularTarget(MakeHostFile(resolved.native(), status), error);
    if (errno != ENOENT)
        return NoTarget(error, errno);
    return NewFileTarget(resolved, error);
}

std::string WriteFailureReason(int error) {
    return error == EINVAL ? "not a regular file" : base::ErrorText(error);
}

mode_t KeptMode(const ReplaceTarget& target) {
    // Drops the file type and keeps setuid, setgid and sticky: 0100644 gives 0644. A new file
    // under umask 022 gets 0666 & ~022, also 0644.
    return target.exists ? target.file.status.st_mode & 07777 : 0666 & ~ProcessUmask();
}

bool ApplyOwnerAndMode(AtomicFile& file, const ReplaceTarget& target, mode_t mode,
                       const std::function<bool()>& beforeMode) {
    // The owner goes before the mode, because fchown can clear the setuid and setgid bits that
    // fchmod then sets.
    if (target.exists && !KeepOwner(file.fd(), target.file.status))
        return file.Fail(errno);
    if (beforeMode && !beforeMode())
        return false;
    return fchmod(file.fd(), mode) == 0 || file.Fail(errno);
}

// The read callback returns a byte count, 0 at the end, or a negative number with errno set.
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
        // The total is tested before the chunk is written, so an endless source stops once it
        // reaches Max: with Max 200000, a second full chunk makes 262144 and is not written. After
        // a failed Write, Fail keeps the errno already recorded rather than EFBIG.
        if (copied >= accepted.Max || !to.Write({buffer.data(), static_cast<std::size_t>(got)}))
            return to.Fail(EFBIG);
    }
}

// Copies from the descriptor's current offset, not from the start of the file.
bool CopyData(int from, AtomicFile& to, SizeWindow accepted) {
    return CopyBytes(
        [from](std::span<char> buffer) {
            return static_cast<long>(read(from, buffer.data(), buffer.size()));
        },
        to, accepted);
}

struct stat ReplaceHostFileWith(const fs::path& hostPath, IfMissing ifMissing,
                                const std::function<bool(AtomicFile&)>& write) {
    int error = 0;
    const std::optional<ReplaceTarget> target = FindHostTarget(hostPath, error);
    if (target && !target->exists && ifMissing == IfMissing::Refuse)
        error = ENOENT;
    // Past this check the target is present, which the dereferences below rely on.
    if (error != 0)
        throw FileWriteError(hostPath.string(), WriteFailureReason(error));
    AtomicFile file(target->file.path);
    struct stat written {};
    // The commit comes after content, owner and mode, so the file never appears under its name
    // half prepared. A temporary file that failed to open needs no check of its own: Commit
    // refuses it, and error() holds the first cause. The fstat uses the descriptor, so it
    // describes the file written here even if the name has since been given to another.
    if (!write(file) || !ApplyOwnerAndMode(file, *target, KeptMode(*target)) || !file.Commit() ||
        fstat(file.fd(), &written) != 0)
        throw FileWriteError(hostPath.string(),
                             WriteFailureReason(file.error() != 0 ? file.error() : errno));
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
    // A file already absent counts as removed. A link is itself removed, whereas a replacement
    // goes through it.
    if (unlink(hostPath.c_str()) != 0 && errno != ENOENT)
        throw FileWriteError(hostPath.string(), std::generic_category().message(errno));
}

} // namespace platform

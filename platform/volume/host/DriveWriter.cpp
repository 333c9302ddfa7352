/*
 * Finds the host file behind a Windows path and swaps in new content through an AtomicFile.
 * FindDriveTarget comes first and yields either a target or an errno. Data is then written, owner,
 * attributes and mode are applied, and a commit ends the sequence. ReplaceDriveFile runs all of it
 * in one call and throws on failure, while StagedCopy stops before the commit and leaves that to
 * its caller.
 */
#include "platform/volume/host/detail/DriveWriter.h"

#include <cerrno>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "platform/machine/Paths.h"
#include "platform/volume/host/DosAttributes.h"
#include "platform/volume/host/detail/DriveBounds.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// EXDEV is the code FindDriveTarget sets for a path that leaves the drive, so it gets a text
// naming the drive instead of the general one.
std::string Reason(int error, const LocatedPath& windowsPath) {
    return error == EXDEV ? OffDriveReason(windowsPath.location.drive) : WriteFailureReason(error);
}

} // namespace

std::optional<ReplaceTarget> FindDriveTarget(const LocatedPath& windowsPath, int& error) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    if (!host)
        return NoTarget(error, ENOENT);
    struct stat status {};
    // lstat sees the link itself, so a dangling link enters this branch and fails in canonical
    // rather than passing for a new file.
    if (lstat(host->c_str(), &status) == 0) {
        std::error_code resolveError;
        const fs::path resolved = fs::canonical(*host, resolveError);
        if (resolveError)
            return NoTarget(error, resolveError.value());
        if (!ResolvedOnDrive(resolved, windowsPath.location.drive))
            return NoTarget(error, EXDEV);
        // Refills status, which still describes the link if the path was one.
        if (stat(resolved.c_str(), &status) != 0)
            return NoTarget(error, errno);
        return ExistingRegularTarget(MakeHostFile(resolved.native(), status), error);
    }
    if (errno != ENOENT)
        return NoTarget(error, errno);
    // The file does not exist yet, so only its directory can be resolved and checked.
    if (!ResolvedOnDrive(host->parent_path(), windowsPath.location.drive))
        return NoTarget(error, EXDEV);
    return NewFileTarget(*host, error);
}

bool ApplyOwnerAttributesAndMode(AtomicFile& file, const ReplaceTarget& target,
                                 std::optional<int> attributes, mode_t mode) {
    // Dereferences attributes, so it is handed on only when they have a value.
    const auto writeAttributes = [&] {
        return dos::WriteHiddenAndSystem(file.path(), target.file.name, *attributes) ||
               file.Fail(EPERM);
    };
    return ApplyOwnerAndMode(file, target, mode,
                             attributes ? std::function<bool()>(writeAttributes) : nullptr);
}

mode_t CopyMode(const ReplaceTarget& target, int attributes) {
    constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    const mode_t mode = KeptMode(target);
    // For example, 0664 with faReadOnly becomes 0444.
    return attributes & faReadOnly ? mode & ~WriteBits : mode;
}

StagedCopy::StagedCopy(int source, const LocatedPath& target, int attributes) {
    // On failure file_ stays null, so valid() is false and error() returns error_.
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

void ReplaceDriveFile(const LocatedPath& windowsPath, std::span<const std::uint8_t> data,
                      ReplaceOptions options) {
    const std::string& shown = windowsPath.given;
    int error = 0;
    const std::optional<ReplaceTarget> target = FindDriveTarget(windowsPath, error);
    if (target && !target->exists && options.ifMissing == IfMissing::Refuse)
        error = ENOENT;
    // Must also catch every empty target, since target is dereferenced below.
    if (error != 0)
        throw FileWriteError(shown, Reason(error, windowsPath));
    const HostFile& old = target->file;
    const int attributes =
        target->exists ? dos::ReadAttributes(old.path, old.name, old.status) : faArchive;
    AtomicFile file(old.path);
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // Short-circuiting keeps Commit from running after a failed step.
    if (!file.Write(bytes) ||
        !ApplyOwnerAttributesAndMode(file, *target, attributes, KeptMode(*target)) ||
        !file.Commit())
        throw FileWriteError(shown, Reason(file.error(), windowsPath));
}

} // namespace platform

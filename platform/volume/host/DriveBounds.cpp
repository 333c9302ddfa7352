/*
 * Tells whether a host file lies under a drive's root once links are resolved, either from its
 * path or from a descriptor already open.
 */
#include "platform/volume/host/detail/DriveBounds.h"

#include <string>
#include <system_error>

#include <unistd.h>

#include "platform/machine/Paths.h"

namespace fs = std::filesystem;

namespace platform {

bool IsWithin(const fs::path& path, const fs::path& root) {
    const std::string& text = path.native();
    const std::string& prefix = root.native();
    // Plain text comparison, so both paths must be resolved alike. Under "/mnt/c", "/mnt/c/a"
    // passes and "/mnt/cd" does not; a root of "/" already ends in the separator.
    return text.starts_with(prefix) &&
           (text.size() == prefix.size() || prefix.ends_with('/') || text[prefix.size()] == '/');
}

std::optional<fs::path> ResolvedOnDrive(const fs::path& host, char drive) {
    std::error_code error;
    fs::path resolved = fs::canonical(host, error);
    const std::optional<fs::path> root = DriveRoot(drive);
    if (error || !root || !IsWithin(resolved, *root))
        return std::nullopt;
    return resolved;
}

bool OpenedOnDrive(int fd, char drive) {
    const std::optional<fs::path> root = DriveRoot(drive);
    std::error_code error;
    // Asks the kernel what the descriptor holds, so later changes to links on the path do not
    // matter.
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return root && !error && IsWithin(opened, *root);
}

std::string OffDriveReason(char drive) {
    return std::string("a link that leads off drive ") + drive + ":";
}

} // namespace platform

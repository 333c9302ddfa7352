#include "platform/Installation.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "platform/Paths.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr std::size_t LabelLength = 32;
constexpr std::size_t DigestLength = 16;

// The file system that holds the root. FAT's volume serial number survives a mount through
// another loop device; elsewhere the file system's id (from its UUID on ext4 and btrfs), or the
// device where the file system gives none.
std::string FileSystemOf(int root) {
    char text[64];
    struct statfs fileSystem {};
    if (fstatfs(root, &fileSystem) != 0)
        fileSystem = {};
    std::uint32_t serial = 0;
    if (fileSystem.f_type == MSDOS_SUPER_MAGIC &&
        ioctl(root, FAT_IOCTL_GET_VOLUME_ID, &serial) == 0) {
        std::snprintf(text, sizeof text, "FAT volume %04X-%04X", serial >> 16, serial & 0xffff);
        return text;
    }
    static_assert(sizeof fileSystem.f_fsid == 2 * sizeof(std::uint32_t));
    std::uint32_t halves[2];
    std::memcpy(halves, &fileSystem.f_fsid, sizeof halves);
    if (const std::uint64_t id = std::uint64_t{halves[0]} << 32 | halves[1]; id != 0) {
        std::snprintf(text, sizeof text, "file system %016" PRIx64, id);
        return text;
    }
    struct stat status {};
    fstat(root, &status);
    std::snprintf(text, sizeof text, "device %u:%u", major(status.st_dev), minor(status.st_dev));
    return text;
}

// The root's name with every byte a directory name may show plainly, "root" for the host's root.
std::string LabelOf(const fs::path& root) {
    std::string label;
    for (const char c : root.filename().native().substr(0, LabelLength)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        label += plain ? c : '_';
    }
    return label.empty() || label.front() == '.' ? "root" + label : label;
}

} // namespace

std::optional<Installation> InstallationOf(std::string_view windowsPath) {
    const std::optional<std::string> full = FullWindowsPath(windowsPath);
    const std::optional<fs::path> host = full ? HostPath(full->substr(0, 3)) : std::nullopt;
    if (!host)
        return std::nullopt;
    std::error_code error;
    const fs::path root = fs::canonical(*host, error);
    const UniqueFd directory(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (error || !directory)
        return std::nullopt;
    Installation installation;
    installation.identity = root.native() + " on " + FileSystemOf(directory.get());
    const std::string_view identity = installation.identity;
    installation.key =
        LabelOf(root) + "-" +
        Sha256Hex({reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()})
            .substr(0, DigestLength);
    return installation;
}

} // namespace platform

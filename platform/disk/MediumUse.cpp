#include "platform/disk/MediumUse.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/PlatformError.h"
#include "platform/disk/DiskError.h"

namespace platform::disk {

namespace {

// The bytes that QEMU's image locking uses: one per permission, shared and exclusive.
constexpr off_t kLockStart = 100;
constexpr off_t kLockLength = 200;

struct flock LockRange(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockStart;
    lock.l_len = kLockLength;
    return lock;
}

std::string DeviceText(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The device number of the whole disk that a partition's device lies on; nothing for a device
// that is no partition.
std::optional<std::string> DiskOf(const std::string& partition) {
    const std::string entry = "/sys/dev/block/" + partition;
    if (access((entry + "/partition").c_str(), F_OK) != 0)
        return std::nullopt;
    std::ifstream disk(entry + "/../dev");
    std::string number;
    if (!(disk >> number))
        return std::nullopt;
    return number;
}

} // namespace

std::string InUseByVirtualMachine(const std::string& image) {
    return "The disk image " + image + " is in use by a running virtual machine";
}

bool HeldByVirtualMachine(int fd) {
    struct flock lock = LockRange(F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

VirtualMachineLock::VirtualMachineLock(int fd, const std::string& image) : fd_(fd) {
    if (HeldByVirtualMachine(fd))
        throw PlatformError(InUseByVirtualMachine(image));
    struct flock lock = LockRange(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return;
    if (errno == EAGAIN || errno == EACCES)
        throw PlatformError(InUseByVirtualMachine(image));
    FailWithErrno(image, "cannot lock the image");
}

VirtualMachineLock::~VirtualMachineLock() {
    struct flock lock = LockRange(F_UNLCK);
    fcntl(fd_, F_OFD_SETLK, &lock);
}

bool IsMounted(dev_t device) {
    const std::string wanted = DeviceText(device);
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // "<id> <parent> <major:minor> <root> <mount point> ..."
        std::istringstream fields(line);
        std::string id, parent, mounted;
        if (!(fields >> id >> parent >> mounted))
            continue;
        if (mounted == wanted || DiskOf(mounted) == wanted || DiskOf(wanted) == mounted)
            return true;
    }
    return false;
}

} // namespace platform::disk

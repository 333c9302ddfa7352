#pragma once

#include <string>

#include <sys/types.h>

// Who else uses a disk image or device while the program would write it: a virtual machine that
// has it open, or a file system of the host mounted on it. Writing under either would corrupt
// what they hold.
namespace platform::disk {

// The message of a refusal to write an image that a virtual machine holds.
std::string InUseByVirtualMachine(const std::string& image);

// Holds, for its lifetime, the bytes 100 to 299 of the image open at `fd` with an open file
// description lock, as QEMU (qemu-system-*, qemu-nbd, qemu-img) does on every image it opens: a
// QEMU started meanwhile then refuses the image instead of reading it half-written. Throws
// PlatformError (InUseByVirtualMachine) when another open of the image holds a lock there.
class VirtualMachineLock {
  public:
    VirtualMachineLock(int fd, const std::string& image);
    ~VirtualMachineLock();
    VirtualMachineLock(const VirtualMachineLock&) = delete;
    VirtualMachineLock& operator=(const VirtualMachineLock&) = delete;

  private:
    int fd_;
};

// Whether another open of the image at `fd` holds a lock on bytes 100 to 299.
bool HeldByVirtualMachine(int fd);

// Whether the block device `device`, the disk it is a partition of, or one of its own partitions
// holds a file system mounted anywhere on the host (/proc/self/mountinfo).
bool IsMounted(dev_t device);

} // namespace platform::disk

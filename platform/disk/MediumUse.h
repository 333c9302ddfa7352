#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/host/FileStamp.h"
#include "platform/host/UniqueFd.h"

// Who else uses a disk while the program would write it: a virtual machine that has it open,
// a file system of the host mounted on it, another of our own programs writing it. The host may
// reach one disk through several nodes (an image file and a loop device on it, a whole disk and
// its partitions): each question is asked of all of them, since a write through one changes
// what the others hold.
namespace platform::disk {

// One node through which the host reaches a disk.
struct DiskNode {
    std::string path;
    // The node's own file (st_dev, st_ino): what locks are kept on.
    dev_t fileSystem = 0;
    ino_t inode = 0;
    // A block device's number; 0 for a regular file.
    dev_t device = 0;
    // A block device that is no partition: its counts of writes cover its partitions too.
    bool wholeDisk = false;

    bool blockDevice() const { return device != 0; }
    bool operator==(const DiskNode&) const = default;
};

// The nodes that reach the bytes of the medium open at `fd` (named `medium`): the medium
// itself; for a block device, the whole disk it is on and every partition of that; for a loop
// device, the file or device behind it; for any of these, every loop device on it. Sorted by
// node, the order in which locks are taken.
std::vector<DiskNode> NodesOfDisk(int fd, const std::string& medium);

// "The disk image <medium>" for a file, "The disk <medium>" for a device: the subject of the
// refusals below.
std::string DiskCalled(const std::string& medium, bool blockDevice);

// The message of a refusal to write a disk that a virtual machine holds, through the node
// `through` (when it is not the medium itself).
std::string InUseByVirtualMachine(const std::string& medium, bool blockDevice,
                                  const std::string& through);

// A node of the disk on which another open holds one of QEMU's locks (shared ones on bytes
// 100 to 299, which QEMU takes on every image it opens); nothing when none does. `mediumFd` is
// the medium's own open, which is asked for its node.
std::optional<std::string> HeldByVirtualMachine(int mediumFd, const std::vector<DiskNode>& nodes);

// Whether another open of the file open at `fd` holds one of QEMU's locks on it.
bool QemuLockHeld(int fd);

// Where a file system of the host is mounted on one of the nodes, asked again and again of one
// disk: a mount whose device or source is one of them, or a FUSE program that serves one of
// them; nothing when none is. The answer is kept while the nodes are the same and the host's
// table of mounts has not changed since it was read (the kernel marks an open of the table when
// any mount comes or goes), so that the table is read once however many writes a run makes.
// Where FUSE mounts are, the answer also depends on which programs hold the nodes open, and the
// table is read each time.
class MountCheck {
  public:
    std::optional<std::string> MountedAt(const std::vector<DiskNode>& nodes);

  private:
    UniqueFd table_; // the open through which the table was read, while the answer holds
    std::vector<DiskNode> nodes_;
    std::optional<std::string> answer_;
};

// What changes whenever any of the nodes is written, by any program: a file's stamp (its size and
// time of change), a whole disk's counts of writes and discards (which the kernel keeps for its
// partitions too, and which a device's time never shows).
struct WrittenStamp {
    std::vector<FileStamp> files;                 // of each node that is a file
    std::vector<std::uint64_t> deviceWriteCounts; // of each whole disk that is a block device

    bool operator==(const WrittenStamp&) const = default;
};
WrittenStamp StampOf(int mediumFd, const std::vector<DiskNode>& nodes);

// Drops what the host keeps cached of the medium's bytes, which a write through another node
// does not update (each block device node has a cache of its own).
void ForgetCachedBytes(int mediumFd);

// Holds, for its lifetime, bytes 100 to 299 of every node of the disk with an exclusive open
// file description lock. A QEMU started meanwhile then refuses the disk instead of reading it
// half-written; another of our programs that would write it waits. Throws PlatformError when a
// virtual machine holds a node (InUseByVirtualMachine), when another of our programs is still
// writing it after a while, or when a node cannot be opened to be locked.
class DiskWriteLock {
  public:
    DiskWriteLock(int mediumFd, const std::string& medium, const std::vector<DiskNode>& nodes);

    // How long a write waits for another of our programs, here and for an ImageTurn (20 s unless
    // a test says otherwise).
    static void SetOwnWriterWait(std::chrono::milliseconds wait);

  private:
    // The lock on the medium's own open, which stays open after it; released also when a later
    // node fails the lock.
    struct MediumLock {
        MediumLock() = default;
        MediumLock(const MediumLock&) = delete;
        MediumLock& operator=(const MediumLock&) = delete;
        ~MediumLock();
        int fd = -1;
    };
    MediumLock medium_;
    // The other nodes' opens; closing one releases its lock.
    std::vector<UniqueFd> others_;
};

// Holds, for its lifetime, our own turn on an image that our qemu-nbd serves: an exclusive open
// file description lock on bytes of the image that QEMU never locks. It is taken before our
// qemu-nbd takes QEMU's lock and released once that qemu-nbd has ended, so that another of our
// programs waits for its turn instead of meeting QEMU's lock held by ours, which would tell it
// of a virtual machine.
class ImageTurn {
  public:
    // Waits for another of our programs as DiskWriteLock does; throws PlatformError when one
    // still has the turn after the wait, or when the image cannot be opened to be locked.
    explicit ImageTurn(const std::string& image);
    // The turn when no other of our programs has it now; nothing when one does.
    static std::optional<ImageTurn> IfFree(const std::string& image);

  private:
    ImageTurn(const std::string& image, bool wait);
    UniqueFd fd_;
};

} // namespace platform::disk

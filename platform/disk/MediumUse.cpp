#include "platform/disk/MediumUse.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/disk/DiskError.h"
#include "platform/error/PlatformError.h"

namespace platform::disk {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes of a node on which a lock is kept.
struct LockBytes {
    off_t start;
    off_t length;
};

// The bytes that QEMU's image locking uses: one per permission, shared and exclusive. QEMU only
// ever holds shared locks there; an exclusive one is a writer of ours.
constexpr LockBytes kQemuBytes{100, 200};
// Our own turn on an image that our qemu-nbd serves: bytes that QEMU never locks (its own are
// 100 + permission and 200 + permission, and it leaves byte 0 and those after it to libvirt).
constexpr LockBytes kTurnBytes{300, 100};
// How long a write waits for another of our programs to end its write, which takes well under
// a second on an image and a few on a slow memory card.
std::chrono::milliseconds ownWriterWait = 20s;
constexpr auto kOwnWriterPoll = 5ms;

struct flock LockRange(short type, LockBytes bytes) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = bytes.start;
    lock.l_len = bytes.length;
    return lock;
}

// The type of a lock that another open holds where ours would go; F_UNLCK when none does.
short HolderOf(int fd, LockBytes bytes) {
    struct flock lock = LockRange(F_WRLCK, bytes);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 ? lock.l_type : F_UNLCK;
}

// Who kept a lock from being taken.
enum class Holder { None, VirtualMachine, OwnProgram };

// Takes an exclusive lock on `bytes` of the node open at `fd` (`node` of the disk `medium`),
// waiting until `deadline` while another of our programs holds one there; a shared holder is
// QEMU, which is not waited for.
Holder LockExclusively(int fd, LockBytes bytes, std::chrono::steady_clock::time_point deadline,
                       const std::string& medium, const std::string& node) {
    for (;;) {
        struct flock lock = LockRange(F_WRLCK, bytes);
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return Holder::None;
        if (errno != EAGAIN && errno != EACCES)
            FailWithErrno(medium, "cannot lock the disk through " + node);
        if (HolderOf(fd, bytes) == F_RDLCK)
            return Holder::VirtualMachine;
        if (std::chrono::steady_clock::now() >= deadline)
            return Holder::OwnProgram;
        std::this_thread::sleep_for(kOwnWriterPoll);
    }
}

std::string WrittenByOwnProgram(const std::string& medium, bool blockDevice) {
    return DiskCalled(medium, blockDevice) +
           " is being written by another of Zorvelin's programs; try again once it has ended";
}

std::string SysBlock(dev_t device) {
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string FirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// "8:17" as a device number; 0 for anything else.
dev_t ParseDevice(const std::string& text) {
    unsigned int majorNumber = 0;
    unsigned int minorNumber = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> majorNumber >> colon >> minorNumber) || colon != ':')
        return 0;
    return makedev(majorNumber, minorNumber);
}

bool IsPartition(dev_t device) {
    return access((SysBlock(device) + "/partition").c_str(), F_OK) == 0;
}

// The whole disk that a block device is on: itself, or the disk a partition belongs to.
dev_t WholeDiskOf(dev_t device) {
    if (!IsPartition(device))
        return device;
    const dev_t disk = ParseDevice(FirstLine(SysBlock(device) + "/../dev"));
    return disk != 0 ? disk : device;
}

// The partitions of a whole disk, from the disk's directory in sysfs.
std::vector<dev_t> PartitionsOf(dev_t disk) {
    std::vector<dev_t> partitions;
    std::error_code error;
    const fs::path directory = fs::canonical(SysBlock(disk), error);
    if (error)
        return partitions;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
        if (fs::exists(entry.path() / "partition"))
            if (const dev_t partition = ParseDevice(FirstLine(entry.path() / "dev")))
                partitions.push_back(partition);
    return partitions;
}

// A loop device and the file or device behind it.
struct Loop {
    dev_t device;
    std::string backing;
};

// The names of the loop devices that may have a file behind them. The kernel lists in
// /proc/partitions every block device that holds any bytes, and a loop device holds none until a
// file is behind it: one read instead of one for each of the many free loop devices in sysfs.
// Every loop device when the list cannot be read.
std::vector<std::string> LoopsWithBytes() {
    std::vector<std::string> names;
    std::ifstream partitions("/proc/partitions");
    std::string line;
    if (!std::getline(partitions, line)) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator("/sys/block", error))
            names.push_back(entry.path().filename());
    }
    // "major minor #blocks name"
    for (std::string majorNumber, minorNumber, blocks, name;
         partitions >> majorNumber >> minorNumber >> blocks >> name;)
        names.push_back(name);
    std::erase_if(names, [](const std::string& name) { return !name.starts_with("loop"); });
    return names;
}

std::vector<Loop> AttachedLoops() {
    std::vector<Loop> loops;
    for (const std::string& name : LoopsWithBytes()) {
        const fs::path entry = fs::path("/sys/block") / name;
        const std::string backing = FirstLine(entry / "loop" / "backing_file");
        if (!backing.empty())
            loops.push_back({ParseDevice(FirstLine(entry / "dev")), backing});
    }
    return loops;
}

DiskNode NodeOf(const std::string& path, const struct stat& status) {
    DiskNode node{path, status.st_dev, status.st_ino};
    if (S_ISBLK(status.st_mode)) {
        node.device = status.st_rdev;
        node.wholeDisk = !IsPartition(status.st_rdev);
    }
    return node;
}

// The node in /dev of a block device, as sysfs names it; nothing when /dev holds none.
std::optional<DiskNode> DevNodeOf(dev_t device) {
    std::ifstream uevent(SysBlock(device) + "/uevent");
    for (std::string line; std::getline(uevent, line);) {
        if (!line.starts_with("DEVNAME="))
            continue;
        const std::string path = "/dev/" + line.substr(8);
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == device)
            return NodeOf(path, status);
    }
    return std::nullopt;
}

// Gathers the nodes of one disk, each new one leading to those it reaches in turn.
class DiskNodeSearch {
  public:
    explicit DiskNodeSearch(DiskNode medium) : loops_(AttachedLoops()) { Add(std::move(medium)); }

    std::vector<DiskNode> Nodes() {
        for (std::size_t next = 0; next < nodes_.size(); ++next)
            Follow(DiskNode(nodes_[next]));
        std::sort(nodes_.begin(), nodes_.end(), [](const DiskNode& a, const DiskNode& b) {
            return std::tie(a.fileSystem, a.inode) < std::tie(b.fileSystem, b.inode);
        });
        return nodes_;
    }

  private:
    void Add(DiskNode node) {
        const bool known = std::any_of(nodes_.begin(), nodes_.end(), [&](const DiskNode& other) {
            return other.fileSystem == node.fileSystem && other.inode == node.inode;
        });
        if (!known)
            nodes_.push_back(std::move(node));
    }

    void AddDevice(dev_t device) {
        if (std::find(devices_.begin(), devices_.end(), device) != devices_.end())
            return;
        devices_.push_back(device);
        if (std::optional<DiskNode> node = DevNodeOf(device))
            Add(std::move(*node));
    }

    // The file or device that a loop device's sysfs names as behind it, when it is `node`.
    static bool IsBehind(const std::string& backing, const DiskNode& node) {
        struct stat status {};
        if (stat(backing.c_str(), &status) != 0)
            return false;
        return S_ISBLK(status.st_mode) ? node.blockDevice() && status.st_rdev == node.device
                                       : !node.blockDevice() && status.st_dev == node.fileSystem &&
                                             status.st_ino == node.inode;
    }

    void Follow(const DiskNode& node) {
        if (node.blockDevice()) {
            const dev_t disk = WholeDiskOf(node.device);
            AddDevice(disk);
            for (const dev_t partition : PartitionsOf(disk))
                AddDevice(partition);
            for (const Loop& loop : loops_) {
                struct stat status {};
                if (loop.device == disk && stat(loop.backing.c_str(), &status) == 0)
                    Add(NodeOf(loop.backing, status));
            }
        }
        for (const Loop& loop : loops_)
            if (IsBehind(loop.backing, node))
                AddDevice(loop.device);
    }

    std::vector<Loop> loops_;
    std::vector<DiskNode> nodes_;
    std::vector<dev_t> devices_;
};

// An open of a node for a question about its locks: the medium's own, or a new one.
class NodeOpen {
  public:
    NodeOpen(int mediumFd, const DiskNode& node, int flags) {
        struct stat status {};
        if (fstat(mediumFd, &status) == 0 && status.st_dev == node.fileSystem &&
            status.st_ino == node.inode)
            fd_ = mediumFd;
        else
            own_ = UniqueFd(open(node.path.c_str(), flags | O_CLOEXEC | O_NOCTTY));
        fd_ = own_ ? own_.get() : fd_;
    }
    int fd() const { return fd_; }
    bool isMedium(int mediumFd) const { return fd_ == mediumFd && !own_; }
    UniqueFd Release() { return std::move(own_); }

  private:
    int fd_ = -1;
    UniqueFd own_;
};

// "\040" and the like in a field of mountinfo, as the bytes they stand for.
std::string Unescaped(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto digit = [&](std::size_t at) {
            return at < field.size() && field[at] >= '0' && field[at] <= '7';
        };
        if (field[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

bool IsNodeOf(const struct stat& status, const std::vector<DiskNode>& nodes) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const DiskNode& node) {
        return S_ISBLK(status.st_mode)
                   ? node.blockDevice() && node.device == status.st_rdev
                   : S_ISREG(status.st_mode) && !node.blockDevice() &&
                         node.fileSystem == status.st_dev && node.inode == status.st_ino;
    });
}

// A FUSE program serving a file system from one of the nodes: a process that holds both
// /dev/fuse and a node open. Only the processes this user may look into are seen. The opens are
// told by their names alone: asking a FUSE file system about one of them could wait on it.
std::optional<std::string> FuseServerOf(const std::vector<DiskNode>& nodes) {
    std::vector<fs::path> wanted;
    for (const DiskNode& node : nodes) {
        std::error_code error;
        const fs::path resolved = fs::canonical(node.path, error);
        if (!error)
            wanted.push_back(resolved);
    }
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            pid == std::to_string(getpid()))
            continue;
        bool servesFuse = false;
        bool holdsNode = false;
        std::error_code closed;
        for (const fs::directory_entry& fd :
             fs::directory_iterator(process.path() / "fd", closed)) {
            std::error_code gone;
            const fs::path target = fs::read_symlink(fd.path(), gone);
            servesFuse |= target == "/dev/fuse";
            holdsNode |= std::find(wanted.begin(), wanted.end(), target) != wanted.end();
        }
        if (servesFuse && holdsNode)
            return "by " + FirstLine(process.path() / "comm") + " (process " + pid + ")";
    }
    return std::nullopt;
}

} // namespace

std::vector<DiskNode> NodesOfDisk(int fd, const std::string& medium) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        FailWithErrno(medium, "cannot read the file's status");
    return DiskNodeSearch(NodeOf(medium, status)).Nodes();
}

std::string DiskCalled(const std::string& medium, bool blockDevice) {
    return (blockDevice ? "The disk " : "The disk image ") + medium;
}

std::string InUseByVirtualMachine(const std::string& medium, bool blockDevice,
                                  const std::string& through) {
    std::string message =
        DiskCalled(medium, blockDevice) + " is in use by a running virtual machine";
    if (through != medium)
        message += " (through " + through + ")";
    return message;
}

std::optional<std::string> HeldByVirtualMachine(int mediumFd, const std::vector<DiskNode>& nodes) {
    for (const DiskNode& node : nodes) {
        const NodeOpen open(mediumFd, node, O_RDONLY | O_NONBLOCK);
        if (open.fd() >= 0 && HolderOf(open.fd(), kQemuBytes) == F_RDLCK)
            return node.path;
    }
    return std::nullopt;
}

namespace {

// The mount table as one open of it reads it.
std::string ReadTable(int fd) {
    std::string table;
    char buffer[8192];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        table.append(buffer, static_cast<std::size_t>(got));
    return table;
}

struct MountAnswer {
    std::optional<std::string> mounted;
    bool fuseMounts = false; // the table holds FUSE mounts, which the answer asked about
};

MountAnswer MountedIn(const std::string& table, const std::vector<DiskNode>& nodes) {
    std::istringstream mounts(table);
    bool fuseMounts = false;
    for (std::string line; std::getline(mounts, line);) {
        // "<id> <parent> <major:minor> <root> <mount point> <options> [<tag>...] - <type>
        // <source> <options>"
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        if (!(fields >> id >> parent >> device >> root >> point))
            continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        fuseMounts |= type.starts_with("fuse");
        const dev_t mounted = ParseDevice(device);
        struct stat status {};
        const std::string sourcePath = Unescaped(source);
        const bool ofNode = std::any_of(nodes.begin(), nodes.end(), [&](const DiskNode& node) {
            return node.blockDevice() && node.device == mounted;
        });
        // A FUSE file system has a device number of its own, and may name its medium.
        const bool fromNode = sourcePath.starts_with('/') &&
                              stat(sourcePath.c_str(), &status) == 0 && IsNodeOf(status, nodes);
        if (ofNode || fromNode)
            return {"at " + Unescaped(point), fuseMounts};
    }
    return {fuseMounts ? FuseServerOf(nodes) : std::nullopt, fuseMounts};
}

UniqueFd OpenTable() {
    return UniqueFd(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
}

// Whether a mount has come or gone since the table was opened (or last asked this).
bool TableChanged(int fd) {
    struct pollfd table {
        fd, POLLPRI, 0
    };
    return poll(&table, 1, 0) != 0;
}

} // namespace

std::optional<std::string> MountCheck::MountedAt(const std::vector<DiskNode>& nodes) {
    if (table_ && nodes == nodes_ && !TableChanged(table_.get()))
        return answer_;
    // Opened before it is read: a change after the read marks this open.
    table_ = OpenTable();
    const MountAnswer answer = MountedIn(table_ ? ReadTable(table_.get()) : std::string(), nodes);
    if (answer.fuseMounts)
        table_.Close();
    nodes_ = nodes;
    answer_ = answer.mounted;
    return answer_;
}

WrittenStamp StampOf(int mediumFd, const std::vector<DiskNode>& nodes) {
    struct stat medium {};
    fstat(mediumFd, &medium);
    WrittenStamp stamp;
    for (const DiskNode& node : nodes) {
        if (node.blockDevice()) {
            if (!node.wholeDisk)
                continue;
            // Writes completed, sectors written, discards completed, sectors discarded.
            std::istringstream counts(FirstLine(SysBlock(node.device) + "/stat"));
            std::vector<std::uint64_t> fields;
            for (std::uint64_t count = 0; counts >> count;)
                fields.push_back(count);
            for (const std::size_t field : {4, 6, 11, 13})
                stamp.deviceWriteCounts.push_back(field < fields.size() ? fields[field] : 0);
            continue;
        }
        struct stat status {};
        if (node.fileSystem == medium.st_dev && node.inode == medium.st_ino)
            status = medium;
        else if (stat(node.path.c_str(), &status) != 0)
            status = {};
        stamp.files.push_back(FileStamp::Of(status));
    }
    return stamp;
}

bool QemuLockHeld(int fd) {
    return HolderOf(fd, kQemuBytes) != F_UNLCK;
}

void ForgetCachedBytes(int mediumFd) {
    posix_fadvise(mediumFd, 0, 0, POSIX_FADV_DONTNEED);
}

DiskWriteLock::DiskWriteLock(int mediumFd, const std::string& medium,
                             const std::vector<DiskNode>& nodes) {
    struct stat status {};
    const bool device = fstat(mediumFd, &status) == 0 && S_ISBLK(status.st_mode);
    const auto deadline = std::chrono::steady_clock::now() + ownWriterWait;
    // Taken in the nodes' order, so that two writers of one disk never hold a part each.
    for (const DiskNode& node : nodes) {
        NodeOpen open(mediumFd, node, O_RDWR);
        if (open.fd() < 0)
            FailWithErrno(medium, "cannot lock the disk through " + node.path);
        switch (LockExclusively(open.fd(), kQemuBytes, deadline, medium, node.path)) {
        case Holder::None:
            break;
        case Holder::VirtualMachine:
            throw PlatformError(InUseByVirtualMachine(medium, device, node.path));
        case Holder::OwnProgram:
            throw PlatformError(WrittenByOwnProgram(medium, device));
        }
        if (open.isMedium(mediumFd))
            medium_.fd = mediumFd;
        else
            others_.push_back(open.Release());
    }
}

void DiskWriteLock::SetOwnWriterWait(std::chrono::milliseconds wait) {
    ownWriterWait = wait;
}

DiskWriteLock::MediumLock::~MediumLock() {
    if (fd < 0)
        return;
    struct flock lock = LockRange(F_UNLCK, kQemuBytes);
    fcntl(fd, F_OFD_SETLK, &lock);
}

ImageTurn::ImageTurn(const std::string& image) : ImageTurn(image, true) {}

std::optional<ImageTurn> ImageTurn::IfFree(const std::string& image) {
    ImageTurn turn(image, false);
    if (!turn.fd_)
        return std::nullopt;
    return turn;
}

ImageTurn::ImageTurn(const std::string& image, bool wait)
    : fd_(open(image.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY)) {
    if (!fd_)
        FailWithErrno(image, "cannot lock the disk through " + image);
    const auto deadline =
        std::chrono::steady_clock::now() + (wait ? ownWriterWait : std::chrono::milliseconds(0));
    // QEMU never holds these bytes: any holder is another of our programs.
    if (LockExclusively(fd_.get(), kTurnBytes, deadline, image, image) == Holder::None)
        return;
    if (wait)
        throw PlatformError(WrittenByOwnProgram(image, false));
    fd_.Close();
}

} // namespace platform::disk

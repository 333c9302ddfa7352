/*
 * Reads and writes an open descriptor at given positions, after checking each range against a size
 * remembered from construction or the last growth. Partial transfers are continued until the whole
 * buffer is done, and errors carry the medium's name.
 */
#include "platform/disk/SectorSource.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/disk/DiskError.h"

namespace platform::disk {

SectorSource::SectorSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    struct stat status {};
    if (fstat(fd_, &status) != 0)
        FailWithErrno(name_, "cannot read the file's status");
    if (S_ISREG(status.st_mode)) {
        size_ = static_cast<uint64_t>(status.st_size);
    } else if (S_ISBLK(status.st_mode)) {
        blockDevice_ = true;
        // The status of a block device does not give its capacity in st_size, so the kernel is
        // asked for the size in bytes.
        if (ioctl(fd_, BLKGETSIZE64, &size_) != 0)
            FailWithErrno(name_, "cannot read the device's size");
    } else {
        Fail(name_, "neither a regular file nor a block device");
    }
}

void SectorSource::CheckRange(uint64_t offset, uint64_t length, const char* what) const {
    if (!FitsIn(offset, length, size_))
        Fail(name_, std::string(what) + " outside the medium refused");
}

void SectorSource::Read(uint64_t offset, std::span<uint8_t> buffer) {
    CheckRange(offset, buffer.size(), "read");
    size_t done = 0;
    // pread may return fewer bytes than asked, so each round continues where the last one stopped;
    // a call interrupted by a signal is repeated.
    while (done < buffer.size()) {
        const ssize_t got = pread(fd_, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            FailWithErrno(name_, "read failed");
        // The file can have become shorter since its size was taken. Without this check a result
        // of zero would repeat forever.
        if (got == 0)
            Fail(name_, "the medium ended early");
        done += static_cast<size_t>(got);
    }
}

void SectorSource::Write(uint64_t offset, std::span<const uint8_t> data) {
    CheckRange(offset, data.size(), "write");
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t put =
            pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            FailWithErrno(name_, "write failed");
        done += static_cast<size_t>(put);
    }
}

void SectorSource::Sync() {
    if (fdatasync(fd_) != 0)
        FailWithErrno(name_, "flushing to the medium failed");
}

void SectorSource::Grow(uint64_t newSize) {
    if (blockDevice_)
        Fail(name_, "a block device cannot grow");
    if (newSize <= size_)
        return;
    if (ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        FailWithErrno(name_, "cannot grow the file");
    // Set only after ftruncate succeeds, so a failed growth leaves the old bounds in force.
    size_ = newSize;
}

} // namespace platform::disk

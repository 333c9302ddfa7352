#pragma once

#include <cstdint>

#include <sys/stat.h>

// What tells one state of a file from another without reading it: which file it is (its device
// and inode) and what a write changes (its size and the time its content last changed). A hive
// is parsed again, a directory listed again and a disk's writes noticed by a change of stamp.
// Inline, since the disk layers take stamps too and lie below the platform's own library.
namespace platform {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    static FileStamp Of(const struct stat& status) {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                status.st_mtim.tv_nsec};
    }

    // Whether both stamps are of one file, in whatever state.
    bool SameFile(const FileStamp& other) const {
        return device == other.device && inode == other.inode;
    }

    bool operator==(const FileStamp&) const = default;
};

} // namespace platform

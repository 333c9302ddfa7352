#include "platform/volume/host/DosAttributes.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/FileAttributes.h"
#include "base/HexDigit.h"
#include "platform/host/AtomicFile.h"

namespace platform::dos {

namespace {

constexpr const char* DosAttribName = "user.DOSATTRIB";
constexpr int StoredBits = base::faHidden | base::faSysFile;
constexpr int FatBits =
    base::faReadOnly | base::faHidden | base::faSysFile | base::faDirectory | base::faArchive;
constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool IsDotName(std::string_view name) {
    return name.size() > 1 && name.front() == '.' && name != "..";
}

// The hidden and system bits of a user.DOSATTRIB value: "0x" and hexadecimal digits, as Wine
// writes it. Samba may follow the text with a NUL and binary data, which is not ours to read.
// Anything else is malformed.
std::optional<int> ParseDosAttrib(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    if (value.size() < 3 || !value.starts_with("0x"))
        return std::nullopt;
    unsigned bits = 0;
    int significantDigits = 0;
    for (const char c : value.substr(2)) {
        const int digit = base::HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        if (bits == 0 && digit == 0)
            continue;
        if (++significantDigits > 8)
            return std::nullopt;
        bits = bits * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<int>(bits) & StoredBits;
}

struct StoredAttributes {
    std::optional<int> bits; // nothing when the attribute is absent or malformed
    bool unsupported = false;
};

StoredAttributes ReadStoredAttributes(const std::string& path) {
    char value[256];
    const ssize_t length = getxattr(path.c_str(), DosAttribName, value, sizeof value);
    if (length < 0)
        return {std::nullopt, errno == ENOTSUP};
    return {ParseDosAttrib({value, static_cast<std::size_t>(length)}), false};
}

bool IsFatFileSystem(const std::string& path) {
    struct statfs info {};
    return statfs(path.c_str(), &info) == 0 && info.f_type == MSDOS_SUPER_MAGIC;
}

// The FAT ioctls want an open file; reading is enough to change attributes.
int OpenForIoctl(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

std::optional<int> ReadFatAttributes(const std::string& path) {
    const int file = OpenForIoctl(path);
    if (file < 0)
        return std::nullopt;
    __u32 attributes = 0;
    const bool read = ioctl(file, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0;
    close(file);
    if (!read)
        return std::nullopt;
    return static_cast<int>(attributes) & FatBits;
}

// Changes the FAT attributes among `changed` to their values in `attributes`.
bool WriteFatAttributes(const std::string& path, int changed, int attributes) {
    const int file = OpenForIoctl(path);
    if (file < 0)
        return false;
    __u32 current = 0;
    bool written = ioctl(file, FAT_IOCTL_GET_ATTRIBUTES, &current) == 0;
    if (written) {
        __u32 wanted =
            (current & ~static_cast<__u32>(changed)) | static_cast<__u32>(attributes & changed);
        written = wanted == current || ioctl(file, FAT_IOCTL_SET_ATTRIBUTES, &wanted) == 0;
    }
    close(file);
    return written;
}

int ModeAttributes(const struct stat& status) {
    int attributes = S_ISDIR(status.st_mode) ? base::faDirectory : base::faArchive;
    if ((status.st_mode & WriteBits) == 0)
        attributes |= base::faReadOnly;
    return attributes;
}

// The hidden and system bits already read back as `attributes` asks, so that user.DOSATTRIB
// needs no change.
bool HiddenAndSystemMatch(const std::string& hostPath, std::string_view name, int attributes) {
    const int wanted = attributes & StoredBits;
    const StoredAttributes stored = ReadStoredAttributes(hostPath);
    if (stored.bits)
        return *stored.bits == wanted;
    return !stored.unsupported && wanted == (IsDotName(name) ? base::faHidden : 0);
}

} // namespace

// The permission bits for a file with or without read-only: no write bit at all; or, for a file
// that has none, the owner's write bit back and the group's and others' where they may read,
// within the umask. A file that is writable already keeps its bits. A directory is never made
// read-only, as in Wine: without write bits a Linux directory refuses new files, a Windows one
// does not. Clearing read-only gives it its write bits back.
mode_t ModeFor(const struct stat& status, int attributes) {
    const mode_t mode = status.st_mode & 07777;
    if (attributes & base::faReadOnly)
        return S_ISDIR(status.st_mode) ? mode : mode & ~WriteBits;
    if (mode & WriteBits)
        return mode;
    const mode_t readBits = mode & (S_IRGRP | S_IROTH);
    return mode | S_IWUSR | ((readBits >> 1) & ~ProcessUmask());
}

int ReadAttributes(const std::string& hostPath, std::string_view name, const struct stat& status) {
    const StoredAttributes stored = ReadStoredAttributes(hostPath);
    if (stored.unsupported && IsFatFileSystem(hostPath)) {
        if (const std::optional<int> fat = ReadFatAttributes(hostPath))
            return *fat;
    }
    int attributes = ModeAttributes(status);
    if (stored.bits)
        attributes |= *stored.bits;
    else if (IsDotName(name))
        attributes |= base::faHidden;
    return attributes;
}

bool WriteHiddenAndSystem(const std::string& hostPath, std::string_view name, int attributes) {
    const int bits = attributes & StoredBits;
    int result = 0;
    // A dot name would read back as hidden without the attribute, so it keeps an explicit "0x0".
    if (bits != 0 || IsDotName(name)) {
        char value[16];
        const int length = std::snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(bits));
        result =
            setxattr(hostPath.c_str(), DosAttribName, value, static_cast<std::size_t>(length), 0);
    } else {
        result = removexattr(hostPath.c_str(), DosAttribName);
        if (result != 0 && errno == ENODATA)
            return true;
    }
    if (result == 0)
        return true;
    if (errno != ENOTSUP)
        return false;
    if (IsFatFileSystem(hostPath))
        return WriteFatAttributes(hostPath, StoredBits, attributes);
    // Without extended attributes only the name can make a file hidden, and nothing system.
    return bits == (IsDotName(name) ? base::faHidden : 0);
}

bool WriteAttributes(const std::string& hostPath, std::string_view name, const struct stat& status,
                     int attributes) {
    if (IsFatFileSystem(hostPath)) {
        const bool keepsReadOnly = S_ISDIR(status.st_mode) && (attributes & base::faReadOnly);
        const int changed = keepsReadOnly ? StoredBits : StoredBits | base::faReadOnly;
        return WriteFatAttributes(hostPath, changed, attributes);
    }
    const mode_t old = status.st_mode & 07777;
    const mode_t wanted = ModeFor(status, attributes);
    mode_t current = old;
    if (!HiddenAndSystemMatch(hostPath, name, attributes)) {
        // Changing user.DOSATTRIB takes write permission, even for the file's owner: the owner's
        // write bit is lent for the change, and everything goes back when it fails.
        const mode_t lent = old | S_IWUSR;
        if (lent != old && chmod(hostPath.c_str(), lent) != 0)
            return false;
        current = lent;
        if (!WriteHiddenAndSystem(hostPath, name, attributes)) {
            if (current != old)
                chmod(hostPath.c_str(), old);
            return false;
        }
    }
    return wanted == current || chmod(hostPath.c_str(), wanted) == 0;
}

} // namespace platform::dos

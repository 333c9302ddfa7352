/*
 * Works on a host directory through a descriptor kept in a HostFolder, handing entry names to the
 * *at calls instead of building paths. Open and Below produce folders, and the other methods act
 * on entries of the folder they are called on. Failures come back as an empty folder, optional or
 * descriptor, as false, or as an empty list, with nothing thrown.
 */
#include "platform/host/HostFolder.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

HostEntryStatus StatusFrom(const struct stat& status) {
    // With Links::NotFollowed a symbolic link is neither regular nor a directory, so it comes out
    // as Other.
    const HostEntryStatus::Kind kind = S_ISREG(status.st_mode)   ? HostEntryStatus::Kind::Regular
                                       : S_ISDIR(status.st_mode) ? HostEntryStatus::Kind::Directory
                                                                 : HostEntryStatus::Kind::Other;
    return {kind, static_cast<std::uint64_t>(status.st_size)};
}

} // namespace

std::optional<HostEntryStatus> StatusOfOpenFile(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return std::nullopt;
    return StatusFrom(status);
}

HostFolder HostFolder::Open(const fs::path& path) {
    return HostFolder(UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

HostFolder HostFolder::Below(const fs::path& relative, Create create) const {
    // Works on a duplicate, so this folder keeps its own descriptor and an empty path yields the
    // same directory again. An empty folder gives -1, which ends the loop at its first name.
    UniqueFd directory(fd_ ? fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0) : -1);
    // One name at a time, because O_NOFOLLOW covers just the last component of a path.
    for (const fs::path& component : relative) {
        if (component.empty())
            continue;
        if (!directory)
            break;
        // The result is ignored: an existing directory makes this fail harmlessly, and the openat
        // below decides whether the name is usable.
        if (create == Create::Yes)
            mkdirat(directory.get(), component.c_str(), 0700);
        directory = UniqueFd(openat(directory.get(), component.c_str(), DirectoryFlags));
    }
    return HostFolder(std::move(directory));
}

std::optional<HostEntryStatus> HostFolder::StatusOf(const std::string& name, Links links) const {
    struct stat status {};
    const int flags = links == Links::Followed ? 0 : AT_SYMLINK_NOFOLLOW;
    if (fstatat(fd_.get(), name.c_str(), &status, flags) != 0)
        return std::nullopt;
    return StatusFrom(status);
}

UniqueFd HostFolder::OpenForReading(const std::string& name) const {
    return UniqueFd(
        openat(fd_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
}

bool HostFolder::Remove(const std::string& name) const {
    return unlinkat(fd_.get(), name.c_str(), 0) == 0;
}

bool HostFolder::MoveInto(const std::string& name, const HostFolder& to,
                          const std::string& newName) const {
    // RENAME_NOREPLACE makes the check and the move one step; a taken name fails with EEXIST.
    return renameat2(fd_.get(), name.c_str(), to.fd_.get(), newName.c_str(), RENAME_NOREPLACE) == 0;
}

std::vector<std::string> HostFolder::Names() const {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor and closedir closes it, so it gets a duplicate; it is
    // closed by hand just when fdopendir fails.
    const int listed = fd_ ? fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0) : -1;
    DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0)
            close(listed);
        return names;
    }
    // Listed from the start whatever was listed before: the duplicate shares the offset.
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    closedir(listing);
    return names;
}

std::string HostFolder::PathOf(std::string_view name) const {
    // Holds only within this process and while this folder keeps its descriptor open.
    return "/proc/self/fd/" + std::to_string(fd_.get()) + "/" + std::string(name);
}

} // namespace platform

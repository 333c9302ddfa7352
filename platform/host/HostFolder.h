#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/UniqueFd.h"

namespace platform {

// What an entry of a host directory is, and how long.
struct HostEntryStatus {
    enum class Kind { Regular, Directory, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
};

// The status of a file already open; nothing, with errno set, when the system cannot tell it.
std::optional<HostEntryStatus> StatusOfOpenFile(int fd);

// A host directory held open, whose entries are reached by name from the directory itself, so
// that a rename of it or of a directory above it meanwhile changes nothing, and without following
// a link, so that nothing planted in it can lead a read or a write elsewhere. A failure leaves
// errno as the system set it (ENOENT, ELOOP, ENOTDIR...), for the caller's message.
class HostFolder {
  public:
    enum class Create { No, Yes };
    enum class Links { NotFollowed, Followed };

    HostFolder() = default;

    // The directory at a host path, whose links are followed: the caller names it.
    static HostFolder Open(const std::filesystem::path& path);

    explicit operator bool() const { return fd_.valid(); }

    // The directory `relative` below this one, each name reached without following a link; with
    // Create::Yes, the missing ones are made (mode 0700). This directory again for an empty path.
    HostFolder Below(const std::filesystem::path& relative, Create create) const;

    std::optional<HostEntryStatus> StatusOf(const std::string& name, Links links) const;

    // An entry opened for reading, without following a link, without waiting on a FIFO and
    // without taking a terminal as the controlling one.
    UniqueFd OpenForReading(const std::string& name) const;

    // Removes an entry that is no directory (a link goes, unfollowed).
    bool Remove(const std::string& name) const;

    // Moves an entry into another directory under a new name, never over an entry there.
    bool MoveInto(const std::string& name, const HostFolder& to, const std::string& newName) const;

    // The names of the entries, but for "." and "..", in the directory's order.
    std::vector<std::string> Names() const;

    // A host path of an entry, for the calls that take a path: it reaches this very directory.
    std::string PathOf(std::string_view name) const;

  private:
    explicit HostFolder(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

} // namespace platform

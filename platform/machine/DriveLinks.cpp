/*
 * Builds the drive report by walking dosdevices/ afresh on each call, keeping nothing in between.
 * An entry whose name passes as a drive letter is classified by the link itself, then by what
 * stands at its end, and a regular file or block device is also probed for its disk format. A
 * dangling link or a refused medium is recorded in that drive's own entry, so the other drives are
 * still listed.
 */
#include "platform/machine/DriveLinks.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AsciiFold.h"
#include "base/ErrorText.h"
#include "platform/disk/ImageProbe.h"
#include "platform/disk/SectorSource.h"
#include "platform/error/PlatformError.h"
#include "platform/host/UniqueFd.h"
#include "platform/machine/Prefix.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string ContainerName(disk::Container container) {
    switch (container) {
    case disk::Container::Raw:
        return "raw disk";
    case disk::Container::VhdFixed:
        return "fixed VHD";
    case disk::Container::VhdDynamic:
        return "dynamic VHD";
    case disk::Container::Qcow:
    case disk::Container::Qcow2:
    case disk::Container::Qed:
    case disk::Container::Vdi:
    case disk::Container::Vmdk:
    case disk::Container::Vhdx:
    case disk::Container::Parallels:
        return std::string(disk::QemuFormatOf(container)->named) + " image";
    }
    return "";
}

// The kind of disk a medium holds, from its first and last bytes, read without writing.
std::string FormatOf(const fs::path& medium) {
    // The path was checked earlier but may name something else by now; O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    const UniqueFd fd(open(medium.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return medium.native() + ": " + base::ErrorText(errno);
    try {
        disk::SectorSource source(fd.get(), medium.native());
        return ContainerName(disk::ProbeContainer(source));
    } catch (const PlatformError& refusal) {
        return refusal.what();
    }
}

// A drive entry's letter, or nothing for another name.
std::optional<char> DriveLetterOf(const std::string& name) {
    // Exactly two bytes: "d:" gives 'D', while "d::" has three and is passed over.
    if (name.size() != 2 || name[1] != ':')
        return std::nullopt;
    const char letter = base::AsciiUpper(name[0]);
    if (letter < 'A' || letter > 'Z')
        return std::nullopt;
    return letter;
}

DriveLink ReadLink(char letter, const fs::path& entry) {
    DriveLink link;
    link.letter = letter;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(entry, error))) {
        link.leads = DriveLink::Leads::Other;
        return link;
    }
    link.linkText = fs::read_symlink(entry, error).native();
    struct stat status {};
    const fs::path resolved = fs::canonical(entry, error);
    // A dangling link or a loop ends here with the default Leads::Nothing, its linkText already
    // filled in. A successful canonical clears the error, so one left by read_symlink does not
    // count.
    if (error || stat(resolved.c_str(), &status) != 0)
        return link;
    link.resolved = resolved;
    if (S_ISDIR(status.st_mode)) {
        link.leads = DriveLink::Leads::Directory;
    } else if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
        link.leads = S_ISREG(status.st_mode) ? DriveLink::Leads::Image : DriveLink::Leads::Device;
        link.format = FormatOf(resolved);
    } else {
        link.leads = DriveLink::Leads::Other;
    }
    return link;
}

} // namespace

std::vector<DriveLink> DriveLinks() {
    std::vector<DriveLink> links;
    std::error_code error;
    // With the error code given, a missing dosdevices/ yields an empty range and so an empty list.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(MachinePrefix() / "dosdevices", error)) {
        if (const std::optional<char> letter = DriveLetterOf(entry.path().filename().native()))
            links.push_back(ReadLink(*letter, entry.path()));
    }
    // Directory iteration has no specified order.
    std::sort(links.begin(), links.end(),
              [](const DriveLink& a, const DriveLink& b) { return a.letter < b.letter; });
    return links;
}

} // namespace platform

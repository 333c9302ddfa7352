#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What the links of dosdevices/ lead to, for a report of the machine: each drive's mapping as
// the user made it, where it leads and, for a disk image or device, what kind of disk it is.
// Reads only; a medium is opened for reading and never written.
namespace platform {

struct DriveLink {
    enum class Leads {
        Directory, // a host directory: the drive's root
        Image,     // a regular file: a disk image
        Device,    // a block device, such as a memory card
        Nothing,   // the link points at nothing (the drive is not mapped)
        Other,     // not a link, or it leads to a FIFO, socket or character device
    };

    char letter = 'C'; // upper case
    // The link's own text, as written (readlink); empty when it is not a link.
    std::string linkText;
    Leads leads = Leads::Nothing;
    // Where it leads with every link resolved; empty for Nothing and Other.
    std::filesystem::path resolved;
    // Of an image or device: "raw disk", "fixed VHD", "dynamic VHD" or the image of a format that
    // QEMU's driver opens ("QEMU qcow2 image"), else why the kind of disk cannot be told, in the
    // words that refuse the drive.
    std::string format;
};

// Every entry of dosdevices/ named as a drive ("c:"), in the order of the letters.
std::vector<DriveLink> DriveLinks();

} // namespace platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

// The installation that a drive holds, as the kept originals tell installations apart: the same
// drive letter may lead to another Windows installation tomorrow (a re-pointed dosdevices link,
// another image mounted), and a picture kept from one must never be put back onto another.
struct Installation {
    // Who the installation is, for people: the host directory that is the drive's root and the
    // file system that holds it ("/mnt/win98 on FAT volume 1A2B-3C4D"), or the disk image and its
    // FAT volume.
    std::string identity;
    // A directory name made of the root's (or image's) name and a digest of the identity
    // ("win98-0123456789abcdef"): the same for the same installation from one run to the next.
    std::string key;
};

// The installation on the drive of a Windows path (a drive letter, "C:", or any path on it);
// nothing when the drive is not mapped or its root cannot be opened.
std::optional<Installation> InstallationOf(std::string_view windowsPath);

namespace platform {
class Volume;
} // namespace platform

// The installation that a volume holds; nothing when its root cannot be opened.
std::optional<Installation> InstallationOf(platform::Volume& volume);

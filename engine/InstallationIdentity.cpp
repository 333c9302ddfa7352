/*
 * Derives an Installation from a volume's identity: the description becomes the text for people,
 * and a readable label plus a digest of that description becomes the key.
 */
#include "engine/InstallationIdentity.h"

#include <cstdint>
#include <utility>

#include "base/Sha256.h"
#include "platform/volume/DriveVolumes.h"

using platform::Volume;
using platform::VolumeIdentity;
using platform::VolumeOfPath;

namespace {

constexpr std::size_t LabelLength = 32;
constexpr std::size_t DigestLength = 16;

// The volume's name with every byte a directory name may show plainly, "root" for the host's root.
std::string LabelOf(std::string_view name) {
    std::string label;
    for (const char c : name.substr(0, LabelLength)) {
        // Judged byte by byte, so a two-byte UTF-8 letter becomes two underscores.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        label += plain ? c : '_';
    }
    // A leading dot would make the directory hidden: ".wine" becomes "root.wine".
    return label.empty() || label.front() == '.' ? "root" + label : label;
}

} // namespace

std::optional<Installation> InstallationOf(std::string_view windowsPath) {
    Volume* volume = VolumeOfPath(windowsPath);
    return volume ? InstallationOf(*volume) : std::nullopt;
}

std::optional<Installation> InstallationOf(Volume& volume) {
    std::optional<VolumeIdentity> identity = volume.Identity();
    if (!identity)
        return std::nullopt;
    Installation installation;
    // Only the description is moved out; the name is still needed for the label below.
    installation.identity = std::move(identity->description);
    const std::string_view text = installation.identity;
    // Names that yield the same label, such as "a b" and "a_b", are still told apart by the digest
    // when their descriptions differ.
    installation.key =
        LabelOf(identity->name) + "-" +
        base::Sha256Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
            .substr(0, DigestLength);
    return installation;
}

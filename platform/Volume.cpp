/*
 * Resolves a drive letter, or the letter of a completed Windows path, to its volume, opening it at
 * the first request and keeping it in one shared table. When the machine's generation changes, the
 * next lookup replaces that table, which destroys the volumes handed out before.
 */
#include "platform/Volume.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/HostVolume.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Runtime.h"

namespace platform {

namespace {

struct VolumeTable {
    unsigned long generation = 0;
    std::array<std::unique_ptr<Volume>, 26> volumes;
    // Tells a drive not yet looked up from one found unmapped: both hold a null volume, but the
    // second is not tried again in this generation.
    std::array<bool, 26> looked = {};
};

VolumeTable& Table() {
    static VolumeTable table{~MachineGeneration(), {}, {}};
    if (table.generation != MachineGeneration())
        table = {MachineGeneration(), {}, {}};
    return table;
}

// A drive mapped to a host directory is a host volume; anything else is not mapped.
std::unique_ptr<Volume> OpenVolume(char letter) {
    const std::string root{letter, ':', '\\'};
    if (!HostPath(root))
        return nullptr;
    return MakeHostVolume(letter);
}

} // namespace

Volume* VolumeOf(char driveLetter) {
    const char letter = AsciiUpper(driveLetter);
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    VolumeTable& table = Table();
    const std::size_t index = static_cast<std::size_t>(letter - 'A');
    if (!table.looked[index]) {
        table.volumes[index] = OpenVolume(letter);
        table.looked[index] = true;
    }
    return table.volumes[index].get();
}

Volume* VolumeOfPath(std::string_view windowsPath) {
    const std::optional<std::string> full = FullWindowsPath(windowsPath);
    return full ? VolumeOf((*full)[0]) : nullptr;
}

} // namespace platform

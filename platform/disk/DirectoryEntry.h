#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileAttributes.h"
#include "platform/disk/FatNames.h"

// The 32-byte entries of a FAT directory, read into files with their long names. A long name
// counts only when its entries run in order without a gap and carry the checksum of the short
// entry that follows them; entries that do not (orphans, left by a system that knows no long
// names) are passed over, as Windows does.
namespace platform::disk {

constexpr uint32_t kEntryBytes = 32;

// An entry's attribute byte holds the DOS attributes (base::FileAttribute); this combination of
// them, which no file has, marks a piece of a long name.
constexpr uint8_t kLongNamePart =
    base::faReadOnly | base::faHidden | base::faSysFile | base::faVolumeID;

struct DirectoryEntry {
    std::string name;      // the long name, else the short one (shown with the NT case bits)
    std::string shortName; // the 8.3 name as stored, "README.TXT"
    ShortName rawShortName{};
    bool hasLongName = false;
    uint8_t attributes = 0;
    uint32_t firstCluster = 0;
    uint32_t size = 0;
    uint16_t writeTime = 0; // DOS time: hours, minutes, two-second steps
    uint16_t writeDate = 0; // DOS date: years since 1980, month, day
    uint32_t firstSlot = 0; // the slot of its first long-name entry, else of the short entry
    uint32_t slot = 0;      // the slot of the short entry

    bool isDirectory() const { return (attributes & base::faDirectory) != 0; }
    bool isVolumeLabel() const { return (attributes & base::faVolumeID) != 0; }
    // "." in a subdirectory's first slot or ".." in its second, where it keeps them; any other
    // short name that begins with a dot is not a name a file may have.
    bool isDotEntry() const {
        const std::string_view stored(reinterpret_cast<const char*>(rawShortName.data()),
                                      rawShortName.size());
        return (slot == 0 && stored == ".          ") || (slot == 1 && stored == "..         ");
    }
    bool hasDotName() const { return rawShortName[0] == '.'; }
};

// The entries of a directory's bytes up to its end mark, "." and ".." and a volume label
// included; deleted entries left out. `firstCluster` is FAT32's full number only on a FAT32
// volume (`fat32`), where the high half counts.
std::vector<DirectoryEntry> ParseDirectory(std::span<const uint8_t> bytes, bool fat32);

// Reads the fields of the short entry at `slot` into `entry` (names from the short name only).
void ReadShortEntry(std::span<const uint8_t> slot, bool fat32, DirectoryEntry& entry);
// Stores the first cluster, size, times and attributes of `entry` into a 32-byte short entry.
void WriteShortEntry(const DirectoryEntry& entry, std::span<uint8_t> slot);

// The entries of a new name: its long-name entries (none when the long name is the short name
// itself), then the short entry, in disk order.
std::vector<uint8_t> EncodeEntries(std::u16string_view longName, const DirectoryEntry& entry);

} // namespace platform::disk

#include "platform/disk/DirectoryEntry.h"

#include "base/Utf8.h"

#include <algorithm>

#include "base/Bytes.h"

namespace platform::disk {

namespace {

constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kLastLongPart = 0x40;
constexpr uint32_t kCharsPerPart = 13;
// Where the 13 UTF-16 characters of a long-name entry lie.
constexpr size_t kCharOffsets[kCharsPerPart] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// A long name being gathered, part by part, from its last part down to its first.
struct LongNameParts {
    std::u16string chars;
    // The ordinal of the next part; 0 when none is being gathered, kComplete when every part is
    // there and the short entry is awaited.
    static constexpr uint8_t kComplete = 0xFF;
    uint8_t expected = 0;
    uint8_t checksum = 0;
    uint32_t firstSlot = 0;

    void Take(std::span<const uint8_t> slot, uint32_t index) {
        const uint8_t ordinal = slot[0] & 0x1F;
        if (slot[0] & kLastLongPart) {
            if (ordinal == 0 || ordinal > 20) {
                expected = 0;
                return;
            }
            chars.assign(size_t{ordinal} * kCharsPerPart, u'\0');
            checksum = slot[13];
            firstSlot = index;
        } else if (expected == 0 || expected == kComplete || ordinal != expected ||
                   slot[13] != checksum) {
            expected = 0; // an orphan: the name it belonged to is broken
            return;
        }
        for (uint32_t i = 0; i < kCharsPerPart; ++i)
            chars[(ordinal - 1u) * kCharsPerPart + i] = base::LoadLe16(slot, kCharOffsets[i]);
        expected = static_cast<uint8_t>(ordinal - 1);
        if (expected == 0)
            expected = kComplete;
    }

    // The checksum ties the parts to this short entry; parts left in front of a different one
    // normally fail here.
    bool CompleteFor(const ShortName& name) const {
        return expected == kComplete && checksum == LongNameChecksum(name);
    }

    std::u16string Text() const {
        // A name that fills its last part has no terminator; find then returns npos and substr
        // takes everything.
        const size_t end = chars.find(u'\0');
        return chars.substr(0, end);
    }
};

} // namespace

void ReadShortEntry(std::span<const uint8_t> slot, bool fat32, DirectoryEntry& entry) {
    std::copy_n(slot.begin(), 11, entry.rawShortName.begin());
    entry.attributes = slot[11];
    const uint8_t caseBits = slot[12];
    entry.shortName = ShortNameText(entry.rawShortName);
    entry.name = ShortNameText(entry.rawShortName, caseBits & 0x08, caseBits & 0x10);
    entry.writeTime = base::LoadLe16(slot, 22);
    entry.writeDate = base::LoadLe16(slot, 24);
    entry.firstCluster =
        base::LoadLe16(slot, 26) | (fat32 ? uint32_t{base::LoadLe16(slot, 20)} << 16 : 0);
    entry.size = base::LoadLe32(slot, 28);
}

void WriteShortEntry(const DirectoryEntry& entry, std::span<uint8_t> slot) {
    std::copy(entry.rawShortName.begin(), entry.rawShortName.end(), slot.begin());
    slot[11] = entry.attributes;
    base::StoreLe16(slot, 20, static_cast<uint16_t>(entry.firstCluster >> 16));
    base::StoreLe16(slot, 22, entry.writeTime);
    base::StoreLe16(slot, 24, entry.writeDate);
    base::StoreLe16(slot, 26, static_cast<uint16_t>(entry.firstCluster));
    base::StoreLe32(slot, 28, entry.size);
}

std::vector<DirectoryEntry> ParseDirectory(std::span<const uint8_t> bytes, bool fat32) {
    std::vector<DirectoryEntry> entries;
    LongNameParts longName;
    const uint32_t slots = static_cast<uint32_t>(bytes.size() / kEntryBytes);
    for (uint32_t index = 0; index < slots; ++index) {
        const auto slot = bytes.subspan(size_t{index} * kEntryBytes, kEntryBytes);
        if (slot[0] == 0x00)
            break;
        if (slot[0] == kDeleted) {
            longName.expected = 0;
            continue;
        }
        if ((slot[11] & base::faAnyFile) == kLongNamePart) {
            longName.Take(slot, index);
            continue;
        }
        DirectoryEntry entry;
        ReadShortEntry(slot, fat32, entry);
        entry.slot = index;
        entry.firstSlot = index;
        if (longName.CompleteFor(entry.rawShortName) && !entry.isVolumeLabel()) {
            const std::u16string text = longName.Text();
            if (!text.empty()) {
                entry.name = base::Utf16ToUtf8(text);
                entry.hasLongName = true;
                entry.firstSlot = longName.firstSlot;
            }
        }
        longName.expected = 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<uint8_t> EncodeEntries(std::u16string_view longName, const DirectoryEntry& entry) {
    const bool needsLongName = base::Utf16ToUtf8(longName) != ShortNameText(entry.rawShortName);
    const uint32_t parts =
        needsLongName ? static_cast<uint32_t>((longName.size() + kCharsPerPart - 1) / kCharsPerPart)
                      : 0;
    std::vector<uint8_t> bytes(size_t{parts + 1} * kEntryBytes, 0);
    const uint8_t checksum = LongNameChecksum(entry.rawShortName);
    for (uint32_t part = 0; part < parts; ++part) {
        const uint32_t ordinal = parts - part; // the last part comes first on the disk
        const auto slot =
            std::span<uint8_t>(bytes).subspan(size_t{part} * kEntryBytes, kEntryBytes);
        slot[0] = static_cast<uint8_t>(ordinal | (part == 0 ? kLastLongPart : 0));
        slot[11] = kLongNamePart;
        slot[13] = checksum;
        for (uint32_t i = 0; i < kCharsPerPart; ++i) {
            const size_t at = (ordinal - 1) * size_t{kCharsPerPart} + i;
            // After the name one terminating 0, then 0xFFFF fills the part.
            const char16_t c = at < longName.size()    ? longName[at]
                               : at == longName.size() ? 0
                                                       : 0xFFFF;
            base::StoreLe16(slot, kCharOffsets[i], c);
        }
    }
    WriteShortEntry(entry, std::span<uint8_t>(bytes).subspan(size_t{parts} * kEntryBytes));
    return bytes;
}

} // namespace platform::disk

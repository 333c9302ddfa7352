// Feeds arbitrary bytes to the directory parser as a directory's slots, with and without FAT32's
// high cluster halves, and to the name conversions: each long name found must convert to UTF-16
// and back, and its alias must be a short name of 11 bytes without a blank at its start.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Utf8.h"
#include "platform/disk/DirectoryEntry.h"
#include "platform/disk/FatNames.h"

using namespace platform::disk;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    for (bool fat32 : {false, true}) {
        for (const DirectoryEntry& entry : ParseDirectory(bytes, fat32)) {
            Require(entry.firstSlot <= entry.slot && entry.slot < size / kEntryBytes);
            const std::optional<std::u16string> wide = base::Utf8ToUtf16(entry.name);
            Require(wide.has_value());
            Require(base::Utf16ToUtf8(*wide) == entry.name);
            if (IsValidLongName(*wide)) {
                bool needsTail = false;
                const ShortName alias = AliasBasis(*wide, &needsTail);
                Require(alias[0] != ' ');
                Require(ShortNameText(WithNumericTail(alias, 123456)).size() <= 12);
                Require(EncodeEntries(*wide, entry).size() % kEntryBytes == 0);
            }
        }
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::u16string> wide = base::Utf8ToUtf16(text))
        Require(base::Utf16ToUtf8(*wide) == text);
    return 0;
}

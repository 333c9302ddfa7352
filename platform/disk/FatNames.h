#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Names on a FAT volume: the 11 bytes of a short (8.3) name in the OEM code page (437), the
// UTF-16 long names of VFAT and their checksum, the case-insensitive comparison of the drives
// (ASCII letters fold, nothing else), and the short alias that Windows 98 gives a new long name.
namespace platform::disk {

using ShortName = std::array<uint8_t, 11>;

// "README.TXT" from the stored bytes (trailing blanks dropped; a first byte 0x05 stands for
// 0xE5). With `lowerBase`/`lowerExtension` (the case bits Windows NT and mtools keep in byte 12
// of an entry) that part is shown in lower case.
std::string ShortNameText(const ShortName& raw, bool lowerBase = false,
                          bool lowerExtension = false);

// The checksum of a short name that each of its long-name entries carries.
uint8_t LongNameChecksum(const ShortName& raw);

// Equal when only the case of ASCII letters differs.
bool EqualsFolded(std::string_view a, std::string_view b);
// The name with its ASCII letters in upper case: names equal folded have the same folded name.
std::string FoldedName(std::string_view name);

// True when `name` may be a long name: 1 to 255 UTF-16 units, none of \ / : * ? " < > | or a
// control character, not ending in a dot or blank, not "." or "..".
bool IsValidLongName(std::u16string_view name);

// The Windows 98 basis of a short alias: upper case, blanks and leading dots dropped, characters
// a short name cannot hold made '_', the first 8 characters before the first dot and 3 after the
// last. `needsTail` tells whether the alias must carry a numeric tail (~1): the conversion lost
// something or the long name does not fit 8.3.
ShortName AliasBasis(std::u16string_view longName, bool* needsTail);
// The basis with the numeric tail "~n", the base cut so that base and tail fit 8 characters.
ShortName WithNumericTail(const ShortName& basis, uint32_t n);

} // namespace platform::disk

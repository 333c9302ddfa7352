/*
 * Turns names between their stored FAT forms and text, and derives the short alias of a long name.
 * The functions share no state and touch no disk; callers pass raw bytes or UTF-16 in and get
 * values back. For a new file the calls build on each other: IsValidLongName admits the name,
 * AliasBasis makes the 8.3 basis, and WithNumericTail varies that basis while the alias is already
 * taken in the directory.
 */
#include "platform/disk/FatNames.h"

#include <algorithm>

#include "base/AsciiFold.h"
#include "base/Utf8.h"

namespace platform::disk {

namespace {

// Unicode of the code page 437 bytes 0x80 to 0xFF.
constexpr char16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Lower case applies to ASCII bytes only: a byte from 0x80 up goes through the table as stored, so
// an accented capital stays a capital even with `lower` set.
void AppendOem(std::string& out, uint8_t byte, bool lower) {
    if (byte >= 0x80)
        base::AppendUtf8(out, kCodePage437High[byte - 0x80]);
    else
        out += lower ? base::AsciiLower(static_cast<char>(byte)) : static_cast<char>(byte);
}

// The short-name character for a long-name character: ASCII upper case, or '_' (a loss) for
// what a short name cannot hold.
uint8_t ShortNameChar(char16_t c, bool* lossy) {
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(base::AsciiUpper(static_cast<char>(c)));
    // The dot is not in the list because AliasBasis splits at dots. Characters that only long
    // names may hold, such as '+' or '[', fall through to '_'.
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        (c > 0x20 && c < 0x80 &&
         std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos);
    if (allowed)
        return static_cast<uint8_t>(c);
    *lossy = true;
    return '_';
}

} // namespace

std::string ShortNameText(const ShortName& raw, bool lowerBase, bool lowerExtension) {
    std::string text;
    // `rend() - 8` stands on byte 7, so the search runs from the end of the base towards byte 0
    // and never sees the extension. "README" padded with two blanks gives a length of 6; blanks
    // inside the base are kept.
    const auto baseEnd =
        std::find_if(raw.rend() - 8, raw.rend(), [](uint8_t b) { return b != ' '; });
    const size_t baseLength = static_cast<size_t>(raw.rend() - baseEnd);
    for (size_t i = 0; i < baseLength; ++i)
        AppendOem(text, i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i], lowerBase);
    size_t extensionLength = 3;
    while (extensionLength > 0 && raw[7 + extensionLength] == ' ')
        --extensionLength;
    // A blank extension adds no dot, so the bytes of "README" alone do not become "README.".
    if (extensionLength > 0) {
        text += '.';
        for (size_t i = 0; i < extensionLength; ++i)
            AppendOem(text, raw[8 + i], lowerExtension);
    }
    return text;
}

// Rotates the sum right by one bit within 8 bits and adds the next byte, modulo 256. After 'A' the
// sum is 0x41; a blank then gives 0x80 + 0x20 + 0x20 = 0xC0. All 11 bytes count, padding included,
// so the checksum must be taken from the final alias, tail and all.
uint8_t LongNameChecksum(const ShortName& raw) {
    uint8_t sum = 0;
    for (uint8_t byte : raw)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
    return sum;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
    return base::EqualsIgnoringAsciiCase(a, b);
}

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), base::AsciiUpper);
    return folded;
}

bool IsValidLongName(std::u16string_view name) {
    // The limit counts UTF-16 units, so a character outside the basic plane uses two. The test for
    // empty must come first, because back() below needs a character.
    if (name.empty() || name.size() > 255 || name == u"." || name == u"..")
        return false;
    if (name.back() == u'.' || name.back() == u' ')
        return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) {
        return c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos;
    });
}

// "My Report.final.html" is stripped to "MyReport.final.html", whose first dot ends the base and
// whose last dot starts the extension: the basis is "MYREPORT" with "HTM". A tail is needed for
// several reasons here: a dropped blank, a second dot and a fourth extension letter.
ShortName AliasBasis(std::u16string_view longName, bool* needsTail) {
    bool lossy = false;
    std::u16string stripped;
    for (char16_t c : longName) {
        if (c == u' ' || (c == u'.' && stripped.empty()))
            lossy = true; // blanks and leading dots are dropped
        else
            stripped += c;
    }
    ShortName basis;
    basis.fill(' ');
    const size_t lastDot = stripped.rfind(u'.');
    // Without a dot, find gives npos and the minimum makes the whole name the base.
    const std::u16string_view base =
        std::u16string_view(stripped).substr(0, std::min(stripped.find(u'.'), stripped.size()));
    for (size_t i = 0; i < base.size() && i < 8; ++i)
        basis[i] = ShortNameChar(base[i], &lossy);
    // The base ends at the first dot, so `lastDot == base.size()` holds just when there is a
    // single dot. Characters past the eighth are never checked for loss, but then the length test
    // fails anyway.
    bool fits = base.size() <= 8 && (lastDot == std::u16string::npos || lastDot == base.size());
    if (lastDot != std::u16string::npos) {
        const std::u16string_view extension = std::u16string_view(stripped).substr(lastDot + 1);
        for (size_t i = 0; i < extension.size() && i < 3; ++i)
            basis[8 + i] = ShortNameChar(extension[i], &lossy);
        fits = fits && extension.size() <= 3;
    }
    // Happens when nothing but blanks and dots was given, since leading dots are gone and
    // ShortNameChar gives no blank. A short name must not begin with a blank.
    if (basis[0] == ' ') {
        basis[0] = '_';
        lossy = true;
    }
    if (basis[0] == 0xE5)
        basis[0] = 0x05;
    *needsTail = lossy || !fits;
    return basis;
}

// With n = 12, the base "LONGNAME" is cut to five characters and becomes "LONGN~12"; "README" with
// n = 1 has room and becomes "README~1". The extension bytes are copied unchanged.
ShortName WithNumericTail(const ShortName& basis, uint32_t n) {
    // Appended rather than concatenated: GCC 12 at -O3 warns falsely of overlapping copies in
    // the operator+ of a literal and a temporary.
    std::string tail(1, '~');
    tail += std::to_string(n);
    size_t baseLength = 8;
    while (baseLength > 0 && basis[baseLength - 1] == ' ')
        --baseLength;
    // The tail must not exceed 8 characters, or this unsigned subtraction wraps. MakeAlias stops
    // at 999999, whose 7-character tail still leaves one for the base.
    baseLength = std::min(baseLength, 8 - tail.size());
    ShortName name = basis;
    std::copy(tail.begin(), tail.end(), name.begin() + static_cast<std::ptrdiff_t>(baseLength));
    std::fill(name.begin() + static_cast<std::ptrdiff_t>(baseLength + tail.size()),
              name.begin() + 8, ' ');
    return name;
}

} // namespace platform::disk

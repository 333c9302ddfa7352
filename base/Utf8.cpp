/*
 * Converts between UTF-8 and UTF-16 and measures UTF-8 text. DecodeUtf8 alone judges what is
 * valid; counting, checking and the way to UTF-16 all step through a text by the length it
 * returns, and treat a length of 0 as one stray byte or as failure. Both ways back share FromUtf16
 * and differ in what becomes of an escaped byte.
 */
#include "base/Utf8.h"

namespace base {
namespace {

constexpr char32_t EscapeBase = 0xDC00; // + the byte: U+DC80 to U+DCFF
constexpr char32_t Replacement = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
// The range begins at 0x80 because a byte below that is valid by itself and is never escaped.
bool IsEscape(char32_t unit) {
    return unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF;
}

// Above U+FFFF the value is split into two halves of ten bits: U+1F600 less 0x10000 is 0xF600,
// which gives D83D and DE00.
void AppendUtf16(std::u16string& text, char32_t codePoint) {
    if (codePoint < 0x10000) {
        text += static_cast<char16_t>(codePoint);
        return;
    }
    codePoint -= 0x10000;
    text += static_cast<char16_t>(0xD800 + (codePoint >> 10));
    text += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
}

// Whether a lone surrogate of the escape range turns back into its byte or, like any other lone
// surrogate, into U+FFFD.
enum class Escapes { Bytes, Replaced };

// Pairs are tried first, since a low surrogate in the escape range may be the second half of one:
// D83D DC80 is the character U+1F480, not a lone surrogate and the byte 0x80.
std::string FromUtf16(std::u16string_view text, Escapes escapes) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(bytes, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // Steps over the low half, which the pair has used up.
            ++i;
        } else if (escapes == Escapes::Bytes && IsEscape(unit)) {
            bytes += static_cast<char>(unit - EscapeBase);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(bytes, Replacement);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

} // namespace

// Six bits go into each byte after the first: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& bytes, char32_t codePoint) {
    const auto put = [&bytes](char32_t value) { bytes += static_cast<char>(value); };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | codePoint >> 6);
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | codePoint >> 12);
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | codePoint >> 18);
        put(0x80 | (codePoint >> 12 & 0x3F));
        put(0x80 | (codePoint >> 6 & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
}

Utf8Character DecodeUtf8(std::string_view bytes) {
    if (bytes.empty())
        return {};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The least code point that needs this length. It exposes overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, and is refused.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte or one from 0xF8 up cannot start a sequence.
        return {};
    }
    // Must precede the loop, which reads length bytes without looking at the size again.
    if (bytes.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!IsContinuation(byte))
            return {};
        codePoint = codePoint << 6 | (byte & 0x3F);
    }
    // Three bytes can spell a surrogate, as ED A0 80 does for U+D800, so the range needs its own
    // test.
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest || surrogate || codePoint > 0x10FFFF)
        return {};
    return {codePoint, length};
}

// Never returns 0, so a loop that advances by it always ends. The position may be at most the size
// of the text, or substr throws.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const std::size_t length = DecodeUtf8(text.substr(at)).length;
    return length == 0 ? 1 : length;
}

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += CharacterLength(text, at))
        ++count;
    return count;
}

// An empty text counts as valid.
bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = DecodeUtf8(text).length;
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::u16string PathToUtf16(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Character decoded = DecodeUtf8(bytes);
        if (decoded.length == 0) {
            // A stray 0xE9 becomes U+DCE9, and decoding resumes at the very next byte.
            text += static_cast<char16_t>(EscapeBase + static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        AppendUtf16(text, decoded.codePoint);
        bytes.remove_prefix(decoded.length);
    }
    return text;
}

std::string PathFromUtf16(std::u16string_view text) {
    return FromUtf16(text, Escapes::Bytes);
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
    if (!IsUtf8(text))
        return std::nullopt;
    // Valid text has no byte to escape, so the path conversion gives its plain UTF-16.
    return PathToUtf16(text);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return FromUtf16(text, Escapes::Replaced);
}

} // namespace base

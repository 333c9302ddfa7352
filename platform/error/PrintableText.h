#pragma once

#include <string>
#include <string_view>

namespace platform {

// The one rule by which a name, and every message or report line that holds one, is shown: each
// control character (the C0 codes, DEL, and the C1 codes in their UTF-8 form), which a terminal
// would obey and a C string would end at, is written as \xNN, byte by byte; every other byte
// stays as it is, so nothing of a name is lost. Text it has made comes out of it unchanged.
// Inline, since the disk layers word their failures through it too and lie below the platform's
// own library.
inline std::string PrintableText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&shown](unsigned char byte) {
        constexpr char Digits[] = "0123456789abcdef";
        shown += "\\x";
        shown += Digits[byte >> 4];
        shown += Digits[byte & 0xf];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            escape(byte);
            escape(next);
            ++i;
        } else if (byte < 0x20 || byte == 0x7f) {
            escape(byte);
        } else {
            shown += text[i];
        }
    }
    return shown;
}

} // namespace platform

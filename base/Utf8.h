#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The one UTF-8 codec of the program. Host names, registry names and desktop entries are byte
// strings that are usually, not always, UTF-8; the window toolkit and the long names of FAT hold
// UTF-16. A valid sequence is the shortest form of a code point up to U+10FFFF that is no
// surrogate; every other byte stands alone.
//
// The conversion of path bytes to UTF-16 and back lets every byte sequence survive the round
// trip: UTF-8 becomes the characters it encodes, and each byte that is not part of a valid
// sequence becomes the lone surrogate U+DC80 + (byte - 0x80), which no valid text holds and which
// turns back into that byte. This is the rule of Python's "surrogateescape"; the toolkit's own
// decoding would turn such bytes into U+FFFD and lose them. Callers that need a stricter answer
// (a file format that must be UTF-8 throughout) ask the same codec whether a text is valid.

namespace base {

// The code point of the valid sequence at the start of `bytes` and its length in bytes; a
// length of 0 when `bytes` is empty or does not start with a valid sequence (cut short,
// overlong, a surrogate, beyond U+10FFFF, or no lead byte).
struct Utf8Character {
    char32_t codePoint = 0;
    std::size_t length = 0;
};
Utf8Character DecodeUtf8(std::string_view bytes);

// The length of the character at `at`: a whole valid sequence, or the one byte there.
std::size_t CharacterLength(std::string_view text, std::size_t at);
// The characters of a text, each byte that starts no valid sequence counted as one.
std::size_t CharacterCount(std::string_view text);
// Whether the whole text is valid UTF-8.
bool IsUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (a scalar value: no surrogate, at most U+10FFFF).
void AppendUtf8(std::string& bytes, char32_t codePoint);

// The text of path bytes.
std::u16string PathToUtf16(std::string_view bytes);
// The path bytes of a text: the inverse of PathToUtf16. A lone surrogate that no byte stands for
// (which only text from elsewhere can hold) becomes the bytes of U+FFFD.
std::string PathFromUtf16(std::u16string_view text);

// The UTF-16 of valid UTF-8; nothing when any byte of `text` would need an escape.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// The UTF-8 of UTF-16 text from elsewhere (a file system's names): every lone surrogate, escape
// or not, becomes U+FFFD, so the result is always valid UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace base

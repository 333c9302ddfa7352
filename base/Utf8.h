#pragma once

#include <string>
#include <string_view>

// The one conversion between the bytes of a host path and text in UTF-16, the form of the window
// toolkit's strings (and of the long names of FAT). A host name may hold any bytes, not only
// UTF-8, and every byte sequence survives the round trip: UTF-8 becomes the characters it
// encodes, and each byte that is not part of a valid UTF-8 sequence becomes the lone surrogate
// U+DC80 + (byte - 0x80), which no valid text holds and which turns back into that byte. This is
// the rule of Python's "surrogateescape"; the toolkit's own decoding would turn such bytes into
// U+FFFD and lose them.

namespace platform {

// The text of path bytes.
std::u16string PathToUtf16(std::string_view bytes);

// The path bytes of a text: the inverse of PathToUtf16. A lone surrogate that no byte stands for
// (which only text from elsewhere can hold) becomes the bytes of U+FFFD.
std::string PathFromUtf16(std::u16string_view text);

} // namespace platform

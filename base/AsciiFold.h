#pragma once

#include <cstddef>
#include <string_view>

// The one case fold of the program: ASCII letters only, every other byte as it is, whatever the
// locale. Windows' own rules differ in direction where texts are ordered: the run-time library's
// comparison and the short names of FAT fold to upper case (so "a" sorts before "_"), the
// registry and the lists of names fold to lower case (so "_" sorts before "a"). Each caller names
// its direction.
namespace base {

enum class Fold { Up, Down };

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiFolded(char c, Fold fold) {
    return fold == Fold::Up ? AsciiUpper(c) : AsciiLower(c);
}

// Equal when only the case of ASCII letters differs (the direction does not matter here).
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    }
    return true;
}

// Compares two texts with their letters folded one way: <0, 0 or >0, as strcmp. Other bytes
// compare as unsigned values, and a text that is the start of another sorts first.
constexpr int CompareIgnoringAsciiCase(std::string_view a, std::string_view b, Fold fold) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto left = static_cast<unsigned char>(AsciiFolded(a[i], fold));
        const auto right = static_cast<unsigned char>(AsciiFolded(b[i], fold));
        if (left != right)
            return left < right ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace base

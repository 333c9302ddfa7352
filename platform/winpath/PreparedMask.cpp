#include "platform/winpath/PreparedMask.h"

#include <algorithm>

#include "base/AsciiFold.h"
#include "base/Utf8.h"
#include "platform/winpath/WindowsLocation.h"

namespace platform {

namespace {

// `*` and `?` matching that only ever backs up to the latest `*`: a name is walked at most once
// per position of that star, never once per way of splitting it between several stars.
bool MatchesWildcards(std::string_view name, std::string_view mask) {
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t afterStar = std::string_view::npos;
    std::size_t starTakesUpTo = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            afterStar = ++m;
            starTakesUpTo = n;
        } else if (m < mask.size() && mask[m] == '?') {
            n += base::CharacterLength(name, n);
            ++m;
        } else if (m < mask.size() && base::AsciiUpper(mask[m]) == base::AsciiUpper(name[n])) {
            ++n;
            ++m;
        } else if (afterStar != std::string_view::npos) {
            starTakesUpTo += base::CharacterLength(name, starTakesUpTo);
            n = starTakesUpTo;
            m = afterStar;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

// A mask that is a star followed by characters without wildcards, all ASCII ("*.bmp"): the names
// it matches are those that end in those characters, without regard to case. An ASCII byte is
// never inside a UTF-8 sequence, so the star always reaches the place where they would begin.
bool IsStarThenAsciiLiteral(std::string_view mask) {
    return mask.size() >= 2 && mask[0] == '*' &&
           std::all_of(mask.begin() + 1, mask.end(), [](char c) {
               return c != '*' && c != '?' && static_cast<unsigned char>(c) < 0x80;
           });
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size())
        return false;
    const std::string_view end = name.substr(name.size() - ending.size());
    return std::equal(end.begin(), end.end(), ending.begin(),
                      [](char a, char b) { return base::AsciiUpper(a) == base::AsciiUpper(b); });
}

bool HasExtension(std::string_view name) {
    return name != "." && name != ".." && name.find('.') != std::string_view::npos;
}

} // namespace

PreparedMask::PreparedMask(std::string_view mask) {
    // The mask is the last name of a path, and loses its trailing dots and spaces as every
    // name does. Dots among them after a stem without a dot ("*.", "README.") still ask, as
    // on Windows 9x, for an empty extension.
    const std::string_view stem = WithoutTrailingDotsAndSpaces(mask);
    stem_ = stem;
    if (stem.empty())
        kind_ = Kind::Nothing;
    else if (mask.find('.', stem.size()) != std::string_view::npos &&
             stem.find('.') == std::string_view::npos)
        kind_ = Kind::WithoutExtension;
    else if (IsStarThenAsciiLiteral(stem))
        kind_ = Kind::Ending;
    else
        kind_ = stem.ends_with(".*") ? Kind::WildcardsOrBareStem : Kind::Wildcards;
}

bool PreparedMask::Matches(std::string_view name) const {
    switch (kind_) {
    case Kind::Nothing:
        return false;
    case Kind::WithoutExtension:
        return !HasExtension(name) && MatchesWildcards(name, stem_);
    case Kind::Ending:
        return EndsWithIgnoringCase(name, std::string_view(stem_).substr(1));
    case Kind::Wildcards:
        return MatchesWildcards(name, stem_);
    case Kind::WildcardsOrBareStem:
        // As on Windows, a final ".*" also matches where the name ends: "*.*" takes every
        // name, "README.*" takes "README".
        return MatchesWildcards(name, stem_) ||
               MatchesWildcards(name, std::string_view(stem_).substr(0, stem_.size() - 2));
    }
    return false;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    return PreparedMask(mask).Matches(name);
}

} // namespace platform

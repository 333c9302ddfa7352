#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "base/AsciiFold.h"
#include "base/Utf8.h"
#include "platform/FileServices.h"
#include "platform/Paths.h"
#include "platform/Runtime.h"
#include "platform/Volume.h"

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

bool HasExtension(std::string_view name) {
    return name != "." && name != ".." && name.find('.') != std::string_view::npos;
}

struct Pattern {
    // The directory as written, with its final separator: what a caller puts before a name.
    std::string_view directory;
    std::string_view mask;
};

// "C:\dir\*.sys" and "dir/*.sys" split at the last separator, "C:*.sys" after the drive, and a
// bare mask searches the current directory.
Pattern SplitPattern(std::string_view pattern) {
    const std::size_t separator = pattern.find_last_of("\\/");
    if (separator != std::string_view::npos)
        return {pattern.substr(0, separator + 1), pattern.substr(separator + 1)};
    if (pattern.size() >= 2 && pattern[1] == ':')
        return {pattern.substr(0, 2), pattern.substr(2)};
    return {{}, pattern};
}

// A drive root is the bare "X:\": a name follows it without another separator, and it has
// no "." and "..", as on Windows.
bool IsDriveRoot(const std::string& fullDirectory) {
    return fullDirectory.size() == 3;
}

// How long a name may be for the path "directory\name" to stay below the path limit, both as
// written and in its full form; nothing when not even the mask fits.
std::optional<std::size_t> NameLengthLimit(const Pattern& pattern,
                                           const std::string& fullDirectory) {
    const std::size_t separator = IsDriveRoot(fullDirectory) ? 0 : 1;
    const std::size_t before = std::max(pattern.directory.size(), fullDirectory.size() + separator);
    if (before + pattern.mask.size() >= MaxPath)
        return std::nullopt;
    return MaxPath - 1 - before;
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
    // The mask is the last name of a path, and loses its trailing dots and spaces as every
    // name does. Dots among them after a stem without a dot ("*.", "README.") still ask, as
    // on Windows 9x, for an empty extension.
    const std::string_view stem = WithoutTrailingDotsAndSpaces(mask);
    if (stem.empty())
        return false;
    const bool emptyExtension = mask.find('.', stem.size()) != std::string_view::npos &&
                                stem.find('.') == std::string_view::npos;
    if (emptyExtension)
        return !HasExtension(name) && MatchesWildcards(name, stem);
    if (MatchesWildcards(name, stem))
        return true;
    // As on Windows, a final ".*" also matches where the name ends: "*.*" takes every name,
    // "README.*" takes "README".
    return stem.ends_with(".*") && MatchesWildcards(name, stem.substr(0, stem.size() - 2));
}

bool FileSearch::FindFirst(std::string_view pattern, int attributes) {
    FindClose();
    const Pattern parts = SplitPattern(pattern);
    if (parts.mask.empty() || pattern.size() >= MaxPath)
        return false;
    const std::string_view directory = parts.directory.empty() ? "." : parts.directory;
    const std::optional<std::string> fullDirectory = FullWindowsPath(directory);
    if (!fullDirectory)
        return false;
    const std::optional<std::size_t> nameLengthLimit = NameLengthLimit(parts, *fullDirectory);
    Volume* volume = VolumeOf((*fullDirectory)[0]);
    if (!nameLengthLimit || !volume)
        return false;
    listing_ = volume->List(directory);
    if (!listing_)
        return false;
    mask_ = parts.mask;
    attributes_ = attributes;
    nameLengthLimit_ = *nameLengthLimit;
    dotEntriesLeft_ = IsDriveRoot(*fullDirectory) ? 0 : 2;
    if (ReadMatching())
        return true;
    FindClose();
    return false;
}

FileSearch::FileSearch() = default;
FileSearch::~FileSearch() = default;

bool FileSearch::FindNext() {
    return listing_ && ReadMatching();
}

void FileSearch::FindClose() {
    listing_.reset();
    current_ = {};
    attributesRead_ = true;
}

const SearchRec& FileSearch::Current() const {
    if (!attributesRead_) {
        current_.Attr = listing_->Attributes(current_.Name);
        attributesRead_ = true;
    }
    return current_;
}

// "." and ".." come first, as on Windows, whatever place the host gives them.
bool FileSearch::ReadMatching() {
    while (dotEntriesLeft_ > 0) {
        const char* name = dotEntriesLeft_-- == 2 ? "." : "..";
        if (Accept(name, true))
            return true;
    }
    while (const std::optional<DirectoryListing::Listed> entry = listing_->Next()) {
        if (CanBeOpenedBack(entry->name) && Accept(entry->name, entry->knownDirectory))
            return true;
    }
    return false;
}

// A name is reported only when "directory\name" opens this very entry again: a host name that
// no Windows name could be would open another file or none (a name holding a backslash walks
// elsewhere, "x.bmp." opens "x.bmp"), and so would a path past the length limit. The host's
// own "." and ".." are left out as well: the search reports its own, first.
bool FileSearch::CanBeOpenedBack(std::string_view name) const {
    return IsWindowsName(name) && name.size() <= nameLengthLimit_;
}

// Looks at the entry's metadata only once its name matches, and not at all for a directory
// that the attribute set leaves out. Its DOS attributes are read only when the set leaves hidden
// or system files out, since only then do they decide; otherwise when the caller asks for them.
bool FileSearch::Accept(std::string_view name, bool knownDirectory) {
    if (!MatchesMask(name, mask_))
        return false;
    if (knownDirectory && !(attributes_ & faDirectory))
        return false;
    // A link that points at nothing (or at itself) names no file that could be opened or
    // copied, so the search leaves it out rather than report a name that every other service
    // calls missing.
    const std::optional<VolumeEntryStatus> status = listing_->Status(name);
    if (!status)
        return false;
    constexpr int DecidedByAttributes = faHidden | faSysFile;
    const bool attributesDecide = (attributes_ & DecidedByAttributes) != DecidedByAttributes;
    current_ = {std::string(name), status->isDirectory ? 0 : status->size, 0};
    attributesRead_ = false;
    if (attributesDecide) {
        constexpr int OnlyWhenAsked = faDirectory | faHidden | faSysFile | faVolumeID;
        if (Current().Attr & OnlyWhenAsked & ~attributes_)
            return false;
    } else if (status->isDirectory && !(attributes_ & faDirectory)) {
        return false;
    }
    return true;
}

} // namespace platform

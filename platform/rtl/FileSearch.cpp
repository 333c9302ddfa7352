#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/machine/Paths.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/Runtime.h"
#include "platform/volume/DriveVolumes.h"

namespace platform {

namespace {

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

// How many characters come before a name in the path "directory\name", as written or in its
// full form, whichever is longer: the path limit counts both.
std::size_t LengthBeforeName(std::string_view directory, const std::string& fullDirectory) {
    const std::size_t separator = IsDriveRoot(fullDirectory) ? 0 : 1;
    return std::max(directory.size(), fullDirectory.size() + separator);
}

unsigned long searchedDirectories = 0;

bool HoldsSeparator(std::string_view mask) {
    return mask.find_first_of("\\/") != std::string_view::npos;
}

} // namespace

unsigned long SearchedDirectories() {
    return searchedDirectories;
}

bool FileSearch::FindFirst(std::string_view pattern, int attributes) {
    FindClose();
    const Pattern parts = SplitPattern(pattern);
    return Start(parts.directory, {std::string(parts.mask)}, attributes);
}

bool FileSearch::FindFirstOfMasks(std::string_view directory, const std::vector<std::string>& masks,
                                  int attributes) {
    FindClose();
    // The directory part of "directory\mask", as the pattern of each mask would split.
    const std::string written = std::string(directory) + "\\";
    std::vector<std::string> here;
    for (const std::string& mask : masks)
        here.push_back(HoldsSeparator(mask) ? std::string() : mask);
    unmeasured_ = true;
    return Start(written, std::move(here), attributes);
}

std::optional<std::uint64_t> FileSearch::SizeOf(std::string_view name) {
    if (!listing_ || !Admit(name))
        return std::nullopt;
    return current_.Size;
}

// Starts the search of the directory part of a pattern (with its final separator, or empty for
// the current directory) for the masks; a mask that would take the pattern to the path limit
// takes nothing.
bool FileSearch::Start(std::string_view written, std::vector<std::string> masks, int attributes) {
    const std::optional<VolumePath> found = OnItsVolume(written.empty() ? "." : written);
    if (!found)
        return false;
    const std::string fullDirectory = ToText(found->path.location);
    const std::size_t before = LengthBeforeName(written, fullDirectory);
    bool anyMask = false;
    for (std::string& mask : masks) {
        if (written.size() + mask.size() >= MaxPath || before + mask.size() >= MaxPath)
            mask.clear();
        anyMask = anyMask || !mask.empty();
    }
    if (!anyMask)
        return false;
    ++searchedDirectories;
    listing_ = found->volume.List(found->path);
    if (!listing_)
        return false;
    taken_.assign(masks.size(), false);
    masks_.clear();
    for (const std::string& mask : masks)
        masks_.emplace_back(mask);
    attributes_ = attributes;
    nameLengthLimit_ = MaxPath - 1 - before;
    dotEntriesLeft_ = IsDriveRoot(fullDirectory) ? 0 : 2;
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
    unmeasured_ = false;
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
        if (TakenByAMask(name) && Accept(name, true))
            return true;
    }
    // The masks go first: they are the cheaper test, and they turn most names away.
    while (const std::optional<DirectoryListing::Listed> entry = listing_->Next()) {
        if (TakenByAMask(entry->name) && CanBeOpenedBack(entry->name) &&
            Accept(entry->name, entry->knownDirectory))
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

// Which masks take the name; false when none does.
bool FileSearch::TakenByAMask(std::string_view name) {
    bool anyTakes = false;
    for (std::size_t i = 0; i < masks_.size(); ++i) {
        taken_[i] = masks_[i].Matches(name);
        anyTakes = anyTakes || taken_[i];
    }
    return anyTakes;
}

// For a name that a mask takes: looks at the entry's metadata, and not at all for a directory
// that the attribute set leaves out. Its DOS attributes are read only when the set leaves hidden
// or system files out, since only then do they decide; otherwise when the caller asks for them.
bool FileSearch::Accept(std::string_view name, bool knownDirectory) {
    if (knownDirectory && !(attributes_ & faDirectory))
        return false;
    if (unmeasured_) {
        current_ = {std::string(name), 0, 0};
        return true;
    }
    return Admit(name);
}

// The rest of Accept: what the entry's metadata decides.
bool FileSearch::Admit(std::string_view name) {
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

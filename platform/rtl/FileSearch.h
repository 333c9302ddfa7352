#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileAttributes.h"
#include "platform/winpath/PreparedMask.h"

namespace platform {

class DirectoryListing;

// How many directories the directory search has opened in this process; for tests that count
// what a scan reads.
unsigned long SearchedDirectories();

// One entry reported by a directory search.
struct SearchRec {
    std::string Name; // without directory
    std::uint64_t Size = 0;
    int Attr = 0;
};

// A streaming directory search: FindFirst opens the directory of the pattern once, FindNext
// reads on, and FindClose (or the destructor) ends it. An entry that is a directory, hidden
// or system is reported only when that attribute is in the set; a file's metadata is looked
// at only when its name matches. Entries come in the host's order, after "." and ".." (which
// a drive root lacks); links that point at nothing are left out, and so is every name that
// the pattern's directory, as written, followed by the name would not open again: host names
// that no Windows name can be, and names that would take the path to the length limit.
class FileSearch {
  public:
    FileSearch();
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;
    ~FileSearch();

    // Starts a search on "directory\mask", "X:mask" or a bare mask in the current directory;
    // false when nothing matches, the directory cannot be read or the pattern reaches the
    // path limit.
    bool FindFirst(std::string_view pattern, int attributes);
    // Starts one search of a directory for several masks at once, reading the directory once:
    // each name that at least one mask takes is reported once, in the directory's order, and
    // Takes tells which masks take it. The entry's metadata is not looked at until SizeOf asks
    // for it, so that a caller who needs only some of the names measures only those. For each
    // mask, the entries it takes and SizeOf measures are those that FindFirst and FindNext on
    // "directory\mask" report, in the same order; a mask that holds a separator names another
    // directory and takes nothing here. False when no mask takes any name.
    bool FindFirstOfMasks(std::string_view directory, const std::vector<std::string>& masks,
                          int attributes);
    // Whether the mask of the given index takes the name found last.
    bool Takes(std::size_t mask) const { return taken_[mask]; }
    // The size of an entry of the searched directory that a search of several masks has
    // reported, now or earlier; nothing when a search of one mask would not report it (a link
    // that points at nothing, an entry the attribute set leaves out). While the search lasts.
    std::optional<std::uint64_t> SizeOf(std::string_view name);
    // Moves to the next matching entry; false at the end.
    bool FindNext();
    void FindClose();

    // The entry found last, with its attributes, which are read when first asked for.
    const SearchRec& Current() const;
    // The name and size of the entry found last, for callers that need no attributes.
    const std::string& CurrentName() const { return current_.Name; }
    std::uint64_t CurrentSize() const { return current_.Size; }

  private:
    bool Start(std::string_view directory, std::vector<std::string> masks, int attributes);
    bool ReadMatching();
    bool CanBeOpenedBack(std::string_view name) const;
    bool TakenByAMask(std::string_view name);
    bool Accept(std::string_view name, bool knownDirectory);
    bool Admit(std::string_view name);

    std::unique_ptr<DirectoryListing> listing_;
    std::vector<PreparedMask> masks_;
    std::vector<bool> taken_;
    // Names are reported unmeasured, for SizeOf.
    bool unmeasured_ = false;
    int attributes_ = 0;
    std::size_t nameLengthLimit_ = 0;
    // "." and ".." still to report before the directory's own entries; none at a drive root.
    int dotEntriesLeft_ = 0;
    mutable SearchRec current_;
    mutable bool attributesRead_ = true;
};

} // namespace platform

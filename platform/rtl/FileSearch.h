#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class DirectoryListing;

// Windows wildcard match without regard to ASCII case: `*` any run, `?` one character (a whole
// UTF-8 sequence), and a final `.*` also where the name ends, so that `*.*` matches every name.
// Trailing dots and spaces of the mask are removed as from any name; when that removes a dot
// after a stem without one (`*.`, `README.`), only names without an extension match. A mask that
// is empty then matches nothing. Time grows with name length times mask length at most.
bool MatchesMask(std::string_view name, std::string_view mask);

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
    // Moves to the next matching entry; false at the end.
    bool FindNext();
    void FindClose();

    // The entry found last, with its attributes, which are read when first asked for.
    const SearchRec& Current() const;
    // The name and size of the entry found last, for callers that need no attributes.
    const std::string& CurrentName() const { return current_.Name; }
    std::uint64_t CurrentSize() const { return current_.Size; }

  private:
    bool ReadMatching();
    bool CanBeOpenedBack(std::string_view name) const;
    bool Accept(std::string_view name, bool knownDirectory);

    std::unique_ptr<DirectoryListing> listing_;
    std::string mask_;
    int attributes_ = 0;
    std::size_t nameLengthLimit_ = 0;
    // "." and ".." still to report before the directory's own entries; none at a drive root.
    int dotEntriesLeft_ = 0;
    mutable SearchRec current_;
    mutable bool attributesRead_ = true;
};

} // namespace platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/FileAttributes.h"

namespace platform {

class DirectoryListing;

// DOS file attributes, with their Windows values, under the names the program uses.
using base::faAnyFile;
using base::faArchive;
using base::faDirectory;
using base::faHidden;
using base::faReadOnly;
using base::faSysFile;
using base::faVolumeID;
using base::FileAttribute;

// The path resolves and is a directory (links followed).
bool DirectoryExists(std::string_view path);

// The path resolves and is not a directory (links followed); hidden and system files count.
bool FileExists(std::string_view path);

// The DOS attributes of an existing file or directory, or -1 when the path does not resolve.
// Archive is set on every file, except on FAT, which keeps its own.
int FileGetAttr(std::string_view path);

// Sets exactly the given read-only, hidden and system attributes (others are ignored, and so is
// setting read-only on a directory, which only ever clears it); false, with nothing changed,
// when the path names no existing file, leads off its drive through a link, or the change is
// refused, such as hidden or system on a file system that cannot keep them.
bool FileSetAttr(std::string_view path, int attributes);

// The sizes a copy accepts of its source: at least Min and less than Max bytes.
struct SizeWindow {
    std::uint64_t Min = 0;
    std::uint64_t Max = UINT64_MAX;

    bool Contains(std::uint64_t size) const;
};

// Copies the source's data and DOS attributes over the target, all or nothing: the data goes
// into a temporary file beside the target, is flushed to disk and replaces the target by one
// rename. The copy keeps the replaced file's permission bits (a new one gets the umask's), less
// the write bits when the source is read-only. Fails when the target exists and failIfExists is
// set, when the target is read-only or hidden (whoever runs the program), when source and target
// are the same file, when the source cannot be read, and when the bytes read from the source
// leave the accepted sizes. A target that is a link is replaced where it points, provided that
// lies on the target's drive; a link that points at nothing is refused.
bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              SizeWindow accepted = {});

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

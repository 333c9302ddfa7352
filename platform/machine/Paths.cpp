#include "platform/machine/Paths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "base/AsciiFold.h"
#include "platform/host/AtomicFile.h"
#include "platform/host/FileStamp.h"
#include "platform/machine/Prefix.h"
#include "platform/winpath/WindowsLocation.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr std::size_t DriveCount = 26;

// Host names compared as Windows compares them: ASCII letters folded up, other bytes as they are.
int CompareNames(std::string_view a, std::string_view b) {
    return base::CompareIgnoringAsciiCase(a, b, base::Fold::Up);
}

using DriveRoots = std::array<std::optional<fs::path>, DriveCount>;

// The entries of one directory sorted by their ASCII-folded names, so that a name missing in
// its exact case is found without reading the directory again. Entries that differ only in
// case keep their directory order, and the first of them is the one found.
class DirectoryIndex {
  public:
    // Reads the rest of an open directory; nothing when reading fails part way.
    static std::optional<DirectoryIndex> Read(DIR* directory, const struct stat& status) {
        DirectoryIndex index(status);
        errno = 0;
        while (const dirent* entry = readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                index.entries_.push_back({index.names_.size(), name.size()});
                index.names_.append(name);
            }
        }
        if (errno != 0)
            return std::nullopt;
        std::sort(index.entries_.begin(), index.entries_.end(),
                  [&index](const Entry& a, const Entry& b) {
                      const int order = CompareNames(index.NameOf(a), index.NameOf(b));
                      return order != 0 ? order < 0 : a.offset < b.offset;
                  });
        return index;
    }

    // Whether the index still shows the directory: the same one, not modified since.
    bool Shows(const struct stat& status) const { return stamp_ == FileStamp::Of(status); }
    bool IsOf(const struct stat& status) const { return stamp_.SameFile(FileStamp::Of(status)); }

    std::optional<std::string> Find(std::string_view name) const {
        const auto first = std::lower_bound(entries_.begin(), entries_.end(), name,
                                            [this](const Entry& entry, std::string_view key) {
                                                return CompareNames(NameOf(entry), key) < 0;
                                            });
        if (first == entries_.end() || CompareNames(NameOf(*first), name) != 0)
            return std::nullopt;
        return std::string(NameOf(*first));
    }

  private:
    // Offsets into one buffer rather than a string per entry: a directory of 200,000 entries
    // then costs little more than its names.
    struct Entry {
        std::size_t offset;
        std::size_t length;
    };

    explicit DirectoryIndex(const struct stat& status) : stamp_(FileStamp::Of(status)) {}
    std::string_view NameOf(const Entry& entry) const {
        return std::string_view(names_).substr(entry.offset, entry.length);
    }

    FileStamp stamp_;
    std::string names_;
    std::vector<Entry> entries_;
};

// The indexes of the directories most recently looked up, at most a few of them, so that the
// memory they take stays bounded however many directories a run visits.
class DirectoryIndexCache {
  public:
    // The index of a directory, when one is kept and the directory has not changed since;
    // an index that no longer shows its directory is dropped.
    const DirectoryIndex* Find(const std::string& directory, const struct stat& status) {
        const auto kept = std::find_if(entries_.begin(), entries_.end(), [&](const Kept& entry) {
            return entry.directory == directory;
        });
        if (kept == entries_.end())
            return nullptr;
        if (!kept->index.Shows(status)) {
            entries_.erase(kept);
            return nullptr;
        }
        kept->lastUse = ++uses_;
        return &kept->index;
    }

    // Keeps the index of a directory that has none kept yet, letting go of the one used least
    // recently when the cache is full.
    const DirectoryIndex& Keep(const std::string& directory, DirectoryIndex index) {
        if (entries_.size() >= MaxDirectories) {
            entries_.erase(std::min_element(
                entries_.begin(), entries_.end(),
                [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; }));
        }
        entries_.push_back({directory, std::move(index), ++uses_});
        return entries_.back().index;
    }

    // Drops the index kept under this path, and with a status also every index of the same
    // directory reached by another path.
    void Forget(const std::string& directory, const struct stat* status) {
        std::erase_if(entries_, [&](const Kept& entry) {
            return entry.directory == directory || (status && entry.index.IsOf(*status));
        });
    }

  private:
    static constexpr std::size_t MaxDirectories = 8;

    struct Kept {
        std::string directory;
        DirectoryIndex index;
        unsigned long lastUse = 0;
    };
    std::vector<Kept> entries_;
    unsigned long uses_ = 0;
};

// What the layer knows of the machine, valid for one generation of ResetMachine.
struct MachineState {
    unsigned long generation = 0;
    DriveRoots roots;
    WindowsLocation currentDirectory;
    DirectoryIndexCache indexes;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// Where the link of a drive in dosdevices/ leads, with every link resolved, and what is there;
// nothing when the mapping is not a link or leads to nothing.
std::optional<std::pair<fs::path, struct stat>> ReadDriveMapping(char letter) {
    const fs::path mapping =
        MachinePrefix() / "dosdevices" / std::string{static_cast<char>(letter - 'A' + 'a'), ':'};
    struct stat status {};
    if (lstat(mapping.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return std::nullopt;
    std::error_code error;
    fs::path target = fs::canonical(mapping, error);
    if (error || stat(target.c_str(), &status) != 0)
        return std::nullopt;
    return std::pair{std::move(target), status};
}

// A drive mapped to a directory has that directory as its root, kept with its links resolved, so
// that host paths can be compared to it.
std::optional<fs::path> ReadDriveRoot(char letter) {
    auto mapping = ReadDriveMapping(letter);
    if (!mapping || !S_ISDIR(mapping->second.st_mode))
        return std::nullopt;
    return std::move(mapping->first);
}

DriveRoots ReadDriveTable() {
    DriveRoots roots;
    for (std::size_t i = 0; i < DriveCount; ++i)
        roots[i] = ReadDriveRoot(static_cast<char>('A' + i));
    return roots;
}

// The names of `path` below `root`, or nothing when root is not one of its leading directories.
std::optional<std::vector<std::string>> NamesBelow(const fs::path& path, const fs::path& root) {
    auto at = path.begin();
    for (const fs::path& part : root) {
        if (part.empty())
            continue;
        if (at == path.end() || *at != part)
            return std::nullopt;
        ++at;
    }
    std::vector<std::string> names;
    for (; at != path.end(); ++at) {
        if (!at->empty())
            names.push_back(at->native());
    }
    return names;
}

WindowsLocation LocateHostPath(const fs::path& hostPath, const DriveRoots& roots) {
    std::error_code error;
    fs::path full = fs::weakly_canonical(fs::absolute(hostPath, error), error);
    if (error)
        full = fs::absolute(hostPath, error).lexically_normal();
    WindowsLocation best{'Z', NamesBelow(full, "/").value_or(std::vector<std::string>{})};
    std::size_t bestRootLength = 0;
    for (std::size_t i = 0; i < DriveCount; ++i) {
        if (!roots[i] || roots[i]->native().size() <= bestRootLength)
            continue;
        if (auto names = NamesBelow(full, *roots[i])) {
            best = {static_cast<char>('A' + i), std::move(*names)};
            bestRootLength = roots[i]->native().size();
        }
    }
    return best;
}

WindowsLocation HostWorkingDirectory(const DriveRoots& roots) {
    std::error_code error;
    const fs::path working = fs::current_path(error);
    return LocateHostPath(error ? fs::path("/") : working, roots);
}

MachineState& Machine() {
    static MachineState state{~MachineGeneration(), {}, {}, {}};
    if (state.generation != MachineGeneration()) {
        state.generation = MachineGeneration();
        state.roots = ReadDriveTable();
        state.currentDirectory = HostWorkingDirectory(state.roots);
        state.indexes = {};
    }
    return state;
}

std::string Join(const std::string& directory, std::string_view name) {
    std::string joined = directory;
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    return joined.append(name);
}

enum class Lookup { Found, Absent, Failed };

struct DirectoryEntry {
    Lookup result = Lookup::Failed;
    std::string name;
};

DirectoryEntry FoundOrAbsent(std::optional<std::string> name) {
    if (!name)
        return {Lookup::Absent, {}};
    return {Lookup::Found, std::move(*name)};
}

// The first entry, in directory order, that differs from `name` in ASCII case only.
std::optional<std::string> FirstFoldedMatch(DIR* directory, std::string_view name) {
    while (const dirent* entry = readdir(directory)) {
        if (CompareNames(entry->d_name, name) == 0)
            return std::string(entry->d_name);
    }
    return std::nullopt;
}

// A directory changed within one step of its file system's clock may change again without its
// time moving on, which an index of it would miss. Such a directory is read afresh for each
// name until its time lies more than a step behind the clock: 50 ms cover a clock tick where
// the file system keeps nanoseconds, 3 s the two-second step of FAT, which keeps whole seconds.
bool HasSettled(const struct stat& status, std::chrono::system_clock::time_point readAt) {
    using namespace std::chrono_literals;
    const std::chrono::system_clock::time_point modified{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec))};
    return readAt - modified >= (status.st_mtim.tv_nsec == 0 ? 3s : 50ms);
}

// Reads the directory for a name missing in its exact case: whole, into an index that is kept,
// once its time has settled; before that only as far as the name.
DirectoryEntry ReadFoldedEntry(const std::string& directory, std::string_view name,
                               DirectoryIndexCache& indexes) {
    // The clock is read before the directory, so that "settled" errs towards reading again.
    const auto readAt = std::chrono::system_clock::now();
    DirectoryHandle handle(opendir(directory.c_str()));
    struct stat status {};
    if (!handle || fstat(dirfd(handle.get()), &status) != 0)
        return {};
    if (!HasSettled(status, readAt))
        return FoundOrAbsent(FirstFoldedMatch(handle.get(), name));
    std::optional<DirectoryIndex> index = DirectoryIndex::Read(handle.get(), status);
    if (!index)
        return {};
    return FoundOrAbsent(indexes.Keep(directory, std::move(*index)).Find(name));
}

// The entry of `directory` that `name`, missing in its exact case, means. The directory is read
// at most once while it stays unchanged: later names come from the index kept of it.
DirectoryEntry FindFoldedEntry(const std::string& directory, std::string_view name) {
    DirectoryIndexCache& indexes = Machine().indexes;
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0)
        return {};
    if (const DirectoryIndex* index = indexes.Find(directory, status))
        return FoundOrAbsent(index->Find(name));
    return ReadFoldedEntry(directory, name, indexes);
}

// The entry of `directory` that `name` means: the exact name when it exists (one lstat), else
// the first entry in directory order that differs from it in ASCII case only.
DirectoryEntry FindEntry(const std::string& directory, const std::string& name) {
    struct stat status {};
    if (lstat(Join(directory, name).c_str(), &status) == 0)
        return {Lookup::Found, name};
    if (errno != ENOENT)
        return {};
    return FindFoldedEntry(directory, name);
}

std::optional<fs::path> Resolve(const WindowsLocation& location) {
    const std::optional<fs::path>& root = Machine().roots[location.drive - 'A'];
    if (!root)
        return std::nullopt;
    std::string host = root->native();
    for (std::size_t i = 0; i < location.names.size(); ++i) {
        const DirectoryEntry entry = FindEntry(host, location.names[i]);
        const bool isLast = i + 1 == location.names.size();
        if (entry.result == Lookup::Found)
            host = Join(host, entry.name);
        else if (entry.result == Lookup::Absent && isLast)
            host = Join(host, location.names[i]);
        else
            return std::nullopt;
    }
    return fs::path(std::move(host));
}

// Where a host path leads with its links followed, a last link that points at nothing included
// (a file created through it would land there). Nothing for a loop of links.
std::optional<fs::path> WhereLinksLead(const fs::path& path) {
    const std::optional<fs::path> end = LinkChainEnd(path);
    if (!end)
        return std::nullopt;
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(*end, error);
    if (error)
        return std::nullopt;
    return resolved;
}

bool IsDirectory(const fs::path& hostPath) {
    struct stat status {};
    return stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::optional<fs::path> LinkChainEnd(fs::path path) {
    constexpr int MaxLinks = 40; // as the kernel follows at most
    for (int links = 0; links <= MaxLinks; ++links) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            return std::nullopt;
        path = path.parent_path() / target;
    }
    return std::nullopt;
}

std::optional<fs::path> HostPath(std::string_view windowsPath) {
    const std::optional<LocatedPath> path = Locate(windowsPath);
    return path ? HostPath(*path) : std::nullopt;
}

std::optional<LocatedPath> Locate(std::string_view windowsPath) {
    return LocatePath(windowsPath, Machine().currentDirectory);
}

std::optional<fs::path> HostPath(const LocatedPath& path) {
    std::optional<fs::path> host = Resolve(path.location);
    if (host && path.namesOnlyADirectory && !IsDirectory(*host))
        return std::nullopt;
    return host;
}

std::optional<fs::path> DriveRoot(char letter) {
    const char upper = base::AsciiUpper(letter);
    if (upper < 'A' || upper > 'Z')
        return std::nullopt;
    return Machine().roots[upper - 'A'];
}

std::optional<std::string> FullWindowsPath(std::string_view windowsPath) {
    const std::optional<WindowsLocation> location =
        ParseWindowsPath(windowsPath, Machine().currentDirectory, PathUse::FullForm);
    if (!location)
        return std::nullopt;
    return ToText(*location);
}

bool LeadsOffItsDrive(std::string_view windowsPath) {
    const std::optional<WindowsLocation> location =
        ParseWindowsPath(windowsPath, Machine().currentDirectory);
    if (!location)
        return false;
    const std::optional<fs::path>& root = Machine().roots[location->drive - 'A'];
    const std::optional<fs::path> host = Resolve(*location);
    if (!root || !host)
        return false;
    const std::optional<fs::path> resolved = WhereLinksLead(*host);
    return resolved && !NamesBelow(*resolved, *root);
}

std::optional<fs::path> DriveMedium(char letter) {
    const char upper = base::AsciiUpper(letter);
    if (upper < 'A' || upper > 'Z')
        return std::nullopt;
    auto mapping = ReadDriveMapping(upper);
    if (!mapping || !(S_ISREG(mapping->second.st_mode) || S_ISBLK(mapping->second.st_mode)))
        return std::nullopt;
    return std::move(mapping->first);
}

std::string WindowsPath(const fs::path& hostPath) {
    return ToText(LocateHostPath(hostPath, Machine().roots));
}

std::string GetCurrentDir() {
    return ToText(Machine().currentDirectory);
}

bool MakeCurrentDir(std::string_view windowsPath) {
    const std::optional<WindowsLocation> location =
        ParseWindowsPath(windowsPath, Machine().currentDirectory);
    if (!location)
        return false;
    Machine().currentDirectory = *location;
    return true;
}

void ForgetDirectoryIndex(const fs::path& hostDirectory) {
    struct stat status {};
    const bool exists = stat(hostDirectory.c_str(), &status) == 0;
    Machine().indexes.Forget(hostDirectory.native(), exists ? &status : nullptr);
}

namespace {

// A commit of the atomic writer changes its directory's entries, maybe within the resolution of
// the directory's time: the index of that directory is forgotten. Set before main runs, since this
// file's object is linked wherever an index can be made.
const bool forgetsWhatTheWriterChanges = (SetDirectoryChangeObserver(&ForgetDirectoryIndex), true);

} // namespace

} // namespace platform

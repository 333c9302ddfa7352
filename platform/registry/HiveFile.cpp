#include "platform/registry/HiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/ErrorText.h"
#include "platform/host/AtomicFile.h"
#include "platform/host/UniqueFd.h"
#include "platform/machine/Paths.h"
#include "platform/registry/RegFile.h"
#include "platform/rtl/ReplacingWriter.h"
#include "platform/rtl/SmallFile.h"

namespace fs = std::filesystem;

namespace platform::registry {

namespace {

// At most this many hive files stay parsed; a process normally has two.
constexpr std::size_t MaxCachedHives = 4;

[[noreturn]] void ThrowFileError(const fs::path& file, std::string_view why) {
    throw ERegistryException(file.string() + ": " + std::string(why));
}

[[noreturn]] void ThrowReadError(const fs::path& file, std::string_view why) {
    ThrowFileError(file, "cannot read the registry file: " + std::string(why));
}

struct CachedHive {
    std::string path;
    bool loaded = false;
    HiveFile::Version identity;
    // The file the tree came from, held open read-only: while it is, no other file can get its
    // inode number, so an equal identity really is the same file.
    UniqueFd pin;
    Key tree;
    std::uint64_t lastUse = 0;
};

// The registry is used from one thread, like the rest of the layer. The cache lives as long as
// the process: taking a large tree apart at exit would only slow the exit down.
std::vector<std::unique_ptr<CachedHive>>& Cache() {
    static auto* cache = new std::vector<std::unique_ptr<CachedHive>>();
    return *cache;
}

CachedHive& CacheEntry(const fs::path& file) {
    static std::uint64_t clock = 0;
    auto& cache = Cache();
    auto it = std::find_if(cache.begin(), cache.end(),
                           [&file](const auto& entry) { return entry->path == file.native(); });
    if (it == cache.end()) {
        if (cache.size() >= MaxCachedHives) {
            cache.erase(
                std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
                    return a->lastUse < b->lastUse;
                }));
        }
        cache.push_back(std::make_unique<CachedHive>());
        cache.back()->path = file.native();
        it = cache.end() - 1;
    }
    (*it)->lastUse = ++clock;
    return **it;
}

void ForgetCached(const fs::path& file) {
    std::erase_if(Cache(), [&file](const auto& entry) { return entry->path == file.native(); });
}

// The bytes of an open hive file, by the platform's one reader: only a regular file of at most
// MaxHiveSize bytes, also when it grows while it is read.
std::vector<std::uint8_t> ReadAll(const fs::path& file, int fd) {
    try {
        return ReadOpenRegularFile(fd, file.string(), MaxHiveSize);
    } catch (const FileReadError& error) {
        ThrowReadError(file, error.reason());
    }
}

void MarkMissing(CachedHive& entry) {
    entry.identity.reset();
    entry.pin = UniqueFd();
    entry.tree = Key();
    entry.loaded = true;
}

// Reads and parses the file into entry; a missing file gives an empty tree.
void Load(CachedHive& entry, const fs::path& file, std::string_view rootName) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd && errno == ENOENT)
        return MarkMissing(entry);
    struct stat status {};
    if (!fd || fstat(fd.get(), &status) != 0)
        ThrowReadError(file, base::ErrorText(errno));
    const std::vector<std::uint8_t> bytes = ReadAll(file, fd.get());
    entry.tree = ReadRegFile({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, rootName,
                             file.string());
    entry.identity = FileStamp::Of(status);
    entry.pin = std::move(fd);
    entry.loaded = true;
}

// The file that a write replaces: the hive itself, or the end of its chain of links. A chain
// too long to follow is the hive's name; opening it then fails as the system says.
fs::path LinkTarget(const fs::path& file) {
    return LinkChainEnd(file).value_or(file);
}

fs::path DirectoryOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

enum class LockUse { Read, Write };

[[noreturn]] void ThrowLockError(const fs::path& lockFile, std::string_view why) {
    ThrowFileError(lockFile, "cannot lock the registry file: " + std::string(why));
}

// Takes the lock beside the file that a write replaces; it is held while the returned descriptor
// is open. The lock file is opened without following a link and without waiting on a special
// file, and must be a regular file. A reader that cannot create it (a read-only directory) reads
// without a lock, since no writer of ours can replace the hive there either: the descriptor is
// then invalid.
UniqueFd LockHive(const fs::path& target, LockUse use) {
    const fs::path lockFile = target.native() + ".lock";
    UniqueFd fd(open(lockFile.c_str(),
                     O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) {
        const int error = errno;
        if (use == LockUse::Read && (error == EACCES || error == EROFS))
            return fd;
        struct stat status {};
        if (error == ELOOP && lstat(lockFile.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            ThrowLockError(lockFile, "it is a symbolic link");
        ThrowLockError(lockFile, base::ErrorText(error));
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        ThrowLockError(lockFile, base::ErrorText(errno));
    if (!S_ISREG(status.st_mode))
        ThrowLockError(lockFile, "it is not a regular file");
    while (flock(fd.get(), use == LockUse::Read ? LOCK_SH : LOCK_EX) != 0) {
        if (errno != EINTR)
            ThrowLockError(lockFile, base::ErrorText(errno));
    }
    return fd;
}

enum class Locking { TakeShared, AlreadyHeld };

// The hive as the file holds it now: the cached tree while the file is the same, else read
// again, under a shared lock unless the caller holds the exclusive one. A missing file needs no
// lock, since a writer puts its file in place whole. A file that fails to load leaves no entry.
CachedHive& Current(const fs::path& file, std::string_view rootName, Locking locking) {
    CachedHive& entry = CacheEntry(file);
    struct stat status {};
    const bool exists = stat(file.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) {
        const int error = errno;
        ForgetCached(file);
        ThrowReadError(file, base::ErrorText(error));
    }
    const HiveFile::Version now =
        exists ? HiveFile::Version(FileStamp::Of(status)) : HiveFile::Version();
    if (entry.loaded && entry.identity == now)
        return entry;
    try {
        if (!exists) {
            MarkMissing(entry);
            return entry;
        }
        UniqueFd lock;
        if (locking == Locking::TakeShared)
            lock = LockHive(LinkTarget(file), LockUse::Read);
        Load(entry, file, rootName);
    } catch (...) {
        ForgetCached(file);
        throw;
    }
    return entry;
}

std::optional<std::string> WriteBlockerOf(const fs::path& target) {
    const fs::path directory = DirectoryOf(target);
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "cannot create files in " + directory.string() + ": " + base::ErrorText(errno);
    struct stat status {};
    if (stat(target.c_str(), &status) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(base::ErrorText(errno));
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    if ((status.st_mode & 0222) == 0)
        return "the file is read-only";
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return base::ErrorText(errno);
    return std::nullopt;
}

// Puts the text of tree in place of target in one step, through the replacing writer: the new
// file keeps the old one's mode, and its owner and group as far as this process may give them (a
// run as root must not take a user's hive away; a user who is not in the hive's group still saves).
// A text that no reader would accept, too large or holding too many keys for its size, is refused
// before anything is replaced. Returns the new file's identity; raises with the hive's name and the
// reason, and the temporary file is then gone.
FileStamp WriteHive(const fs::path& hive, const fs::path& target, const Key& tree,
                    std::string_view rootName) {
    const auto writeTree = [&hive, &tree, rootName](AtomicFile& file) {
        std::size_t size = 0;
        const auto writeChunk = [&file, &size](std::string_view chunk) {
            size += chunk.size();
            return size <= MaxHiveSize && file.Write(chunk);
        };
        const bool written = WriteRegFile(tree, rootName, writeChunk);
        if (!written && size > MaxHiveSize) {
            ThrowFileError(hive, "the registry file would be larger than " +
                                     std::to_string(MaxHiveSize) + " bytes, more than it may hold");
        }
        if (written && CountKeys(tree) > MaxKeysForText(size))
            ThrowFileError(hive, "more keys than a registry file of its size may hold");
        return written;
    };
    try {
        return FileStamp::Of(ReplaceHostFileWith(target, IfMissing::Create, writeTree));
    } catch (const FileWriteError& error) {
        ThrowFileError(hive, error.reason());
    }
}

// Keeps a written tree as the parse of the file, pinned by a new read-only descriptor. Should the
// file in place not be the one written (a program that ignores the lock replaced it), the entry
// goes and the file is read again next time.
void RememberWritten(CachedHive& entry, const fs::path& file, Key tree, const FileStamp& written) {
    UniqueFd pin(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!pin || fstat(pin.get(), &status) != 0 || FileStamp::Of(status) != written) {
        ForgetCached(file);
        return;
    }
    entry.tree = std::move(tree);
    entry.identity = written;
    entry.pin = std::move(pin);
    entry.loaded = true;
}

} // namespace

HiveFile::HiveFile(fs::path file, std::string rootName)
    : file_(std::move(file)), rootName_(std::move(rootName)) {}

void HiveFile::Inspect(const std::function<void(const Key&)>& inspect) const {
    inspect(Current(file_, rootName_, Locking::TakeShared).tree);
}

HiveFile::Draft HiveFile::Copy() const {
    const CachedHive& hive = Current(file_, rootName_, Locking::TakeShared);
    return {CopyTree(hive.tree), hive.identity};
}

HiveFile::Outcome HiveFile::Commit(Draft draft, const Replay& replay) {
    // A draft equal to the file it came from, which is still in place, needs neither a lock nor
    // a write: a missing hive whose result is empty stays missing.
    const CachedHive& before = Current(file_, rootName_, Locking::TakeShared);
    if (before.identity == draft.base && SameTree(draft.tree, before.tree))
        return Outcome::Unchanged;

    const fs::path target = LinkTarget(file_);
    if (const std::optional<std::string> why = WriteBlockerOf(target))
        ThrowFileError(file_, *why);
    const UniqueFd lock = LockHive(target, LockUse::Write);
    CachedHive& hive = Current(file_, rootName_, Locking::AlreadyHeld);
    Key result = std::move(draft.tree);
    if (hive.identity != draft.base) {
        result = CopyTree(hive.tree);
        if (!replay(result))
            return Outcome::Refused;
    }
    if (SameTree(result, hive.tree))
        return Outcome::Unchanged;
    const FileStamp written = WriteHive(file_, target, result, rootName_);
    RememberWritten(hive, file_, std::move(result), written);
    return Outcome::Written;
}

std::optional<std::string> HiveFile::WriteBlocker() const {
    return WriteBlockerOf(LinkTarget(file_));
}

} // namespace platform::registry

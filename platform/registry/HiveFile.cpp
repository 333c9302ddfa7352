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
#include <optional>
#include <utility>
#include <vector>

#include "platform/registry/RegFile.h"

namespace fs = std::filesystem;

namespace platform::registry {

namespace {

// Far beyond any real registry (a Windows 9x hive stays below a few tens of megabytes), and
// small enough that reading one cannot exhaust memory.
constexpr std::size_t MaxHiveSize = 256 * 1024 * 1024;

// At most this many hive files stay parsed; a process normally has two.
constexpr std::size_t MaxCachedHives = 4;

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd() {
        if (fd_ >= 0)
            close(fd_);
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

[[noreturn]] void ThrowReadError(const fs::path& file, std::string_view why) {
    throw ERegistryException(file.string() +
                             ": cannot read the registry file: " + std::string(why));
}

// What tells one state of a file from another without reading it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    explicit FileIdentity(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size),
          modifiedSeconds(status.st_mtim.tv_sec), modifiedNanoseconds(status.st_mtim.tv_nsec) {}
    bool operator==(const FileIdentity&) const = default;
};

struct CachedHive {
    std::string path;
    bool loaded = false;
    // Unset while the file is missing.
    std::optional<FileIdentity> identity;
    mode_t mode = 0;
    // The file the tree came from, held open: while it is, no other file can get its inode
    // number, so an equal identity really is the same file.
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

[[noreturn]] void ThrowTooLarge(const fs::path& file) {
    ThrowReadError(file, "larger than " + std::to_string(MaxHiveSize) + " bytes");
}

// A file's bytes, read in one go when it is as large as its status said.
struct FileText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;

    std::string_view view() const { return {bytes.get(), size}; }
};

FileText ReadAll(const fs::path& file, int fd, std::size_t expectedSize) {
    // One byte more than expected, so that a file that has grown is noticed; the buffer is not
    // cleared, since only the bytes that read() fills are looked at.
    std::size_t capacity = expectedSize + 1;
    FileText text{std::make_unique_for_overwrite<char[]>(capacity)};
    for (;;) {
        if (text.size == capacity) {
            if (capacity > MaxHiveSize)
                ThrowTooLarge(file);
            capacity = std::min(capacity * 2, MaxHiveSize + 1);
            auto larger = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(larger.get(), text.bytes.get(), text.size);
            text.bytes = std::move(larger);
        }
        const ssize_t count = read(fd, text.bytes.get() + text.size, capacity - text.size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            ThrowReadError(file, std::strerror(errno));
        if (count == 0)
            return text;
        text.size += static_cast<std::size_t>(count);
    }
}

// Reads and parses the file into entry; a missing file gives an empty tree.
void Load(CachedHive& entry, const fs::path& file, std::string_view rootName) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd && errno == ENOENT) {
        entry.identity.reset();
        entry.pin = UniqueFd();
        entry.tree = Key();
        entry.loaded = true;
        return;
    }
    struct stat status {};
    if (!fd || fstat(fd.get(), &status) != 0)
        ThrowReadError(file, std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        ThrowReadError(file, std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode))
        ThrowReadError(file, "not a regular file");
    if (static_cast<std::uintmax_t>(status.st_size) > MaxHiveSize)
        ThrowTooLarge(file);
    const FileText text = ReadAll(file, fd.get(), static_cast<std::size_t>(status.st_size));
    entry.tree = ReadRegFile(text.view(), rootName, file.string());
    entry.identity = FileIdentity(status);
    entry.mode = status.st_mode & 07777;
    entry.pin = std::move(fd);
    entry.loaded = true;
}

// The hive as the file holds it now: the cached tree while the file is the same, else read
// again. A file that fails to load leaves no entry behind.
CachedHive& Current(const fs::path& file, std::string_view rootName) {
    CachedHive& entry = CacheEntry(file);
    struct stat status {};
    const bool exists = stat(file.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) {
        const int error = errno;
        ForgetCached(file);
        ThrowReadError(file, std::strerror(error));
    }
    if (entry.loaded && (exists ? entry.identity == FileIdentity(status) : !entry.identity))
        return entry;
    try {
        Load(entry, file, rootName);
    } catch (...) {
        ForgetCached(file);
        throw;
    }
    return entry;
}

// The lock is held while the returned descriptor is open; an invalid one when the lock file
// cannot be opened or created.
UniqueFd LockHive(const fs::path& file, int operation) {
    const fs::path lockFile = file.native() + ".lock";
    UniqueFd fd(open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd)
        return fd;
    while (flock(fd.get(), operation) != 0) {
        if (errno != EINTR)
            return UniqueFd();
    }
    return fd;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

fs::path DirectoryOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

bool SyncDirectory(const fs::path& directory) {
    const UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0;
}

// Puts the text of tree in place of the file in one step: a temporary file beside it, flushed,
// renamed over it, and the directory flushed. Returns the new file, open; on failure (an invalid
// descriptor) the temporary file is gone and the file untouched. Called under the exclusive lock,
// so the temporary file's fixed name is this writer's alone; one left by a writer that died is
// replaced.
UniqueFd ReplaceFile(const fs::path& file, const Key& tree, std::string_view rootName,
                     std::optional<mode_t> mode) {
    const fs::path temporary = file.native() + ".tmp";
    unlink(temporary.c_str());
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd)
        return fd;
    const auto writeChunk = [&fd](std::string_view chunk) { return WriteAll(fd.get(), chunk); };
    if ((mode && fchmod(fd.get(), *mode) != 0) || !WriteRegFile(tree, rootName, writeChunk) ||
        fsync(fd.get()) != 0 || rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return UniqueFd();
    }
    if (!SyncDirectory(DirectoryOf(file)))
        return UniqueFd();
    return fd;
}

} // namespace

HiveFile::HiveFile(fs::path file, std::string rootName)
    : file_(std::move(file)), rootName_(std::move(rootName)) {}

void HiveFile::Inspect(const std::function<void(const Key&)>& inspect) const {
    // A reader that cannot create the lock file (a read-only directory) reads without it: no
    // writer of ours can replace the hive there.
    const UniqueFd lock = LockHive(file_, LOCK_SH);
    inspect(Current(file_, rootName_).tree);
}

HiveFile::Outcome HiveFile::Modify(const std::function<bool(Key&)>& change) {
    const UniqueFd lock = LockHive(file_, LOCK_EX);
    if (!lock)
        return Outcome::Failed;
    CachedHive& hive = Current(file_, rootName_);
    if (!IsWritable())
        return Outcome::Failed;
    // From the change on, the cached tree is ahead of the file until the file has been replaced:
    // on any failure it is forgotten and read again next time.
    try {
        if (!change(hive.tree))
            return Outcome::Unchanged;
        UniqueFd written = ReplaceFile(file_, hive.tree, rootName_,
                                       hive.identity ? std::optional(hive.mode) : std::nullopt);
        struct stat status {};
        if (!written || fstat(written.get(), &status) != 0) {
            ForgetCached(file_);
            return Outcome::Failed;
        }
        hive.identity = FileIdentity(status);
        hive.mode = status.st_mode & 07777;
        hive.pin = std::move(written);
        return Outcome::Written;
    } catch (...) {
        ForgetCached(file_);
        throw;
    }
}

bool HiveFile::IsWritable() const {
    if (faccessat(AT_FDCWD, DirectoryOf(file_).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    struct stat status {};
    if (stat(file_.c_str(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && (status.st_mode & 0222) != 0 &&
           faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) == 0;
}

} // namespace platform::registry

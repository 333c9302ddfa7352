#include "platform/FileServices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DosAttributes.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// A host file with its name in its directory (for the leading-dot rule) and its status, links
// followed.
struct HostFile {
    std::string path;
    std::string name;
    struct stat status {};
};

HostFile MakeHostFile(std::string path, const struct stat& status) {
    std::string name = fs::path(path).filename().native();
    return {std::move(path), std::move(name), status};
}

std::optional<HostFile> FindExisting(std::string_view windowsPath) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    struct stat status {};
    if (!host || stat(host->c_str(), &status) != 0)
        return std::nullopt;
    return MakeHostFile(host->native(), status);
}

int AttributesOf(const HostFile& file) {
    return dos::ReadAttributes(file.path, file.name, file.status);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when the close reports an error, such as a failed delayed write.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CopyData(int from, int to) {
    std::vector<char> buffer(128 * 1024);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
}

// The file that a copy replaces or creates. A link is followed to the file it points at, which
// is the one replaced; a link that points at nothing is refused, since creating a file at its
// far end could write anywhere.
struct CopyTarget {
    HostFile file;
    bool exists = false;
};

std::optional<CopyTarget> FindTarget(std::string_view windowsPath) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    struct stat status {};
    if (!host)
        return std::nullopt;
    if (lstat(host->c_str(), &status) != 0) {
        if (errno != ENOENT)
            return std::nullopt;
        return CopyTarget{MakeHostFile(host->native(), status), false};
    }
    std::error_code error;
    fs::path resolved = fs::canonical(*host, error);
    if (error || stat(resolved.c_str(), &status) != 0)
        return std::nullopt;
    return CopyTarget{MakeHostFile(resolved.native(), status), true};
}

// Windows refuses to copy over a read-only or hidden file and onto the source itself. The
// layer decides this itself: running as root, the host would let every write through.
bool MayReplace(const CopyTarget& target, const struct stat& source, bool failIfExists) {
    if (!target.exists)
        return true;
    const struct stat& status = target.file.status;
    if (failIfExists || S_ISDIR(status.st_mode))
        return false;
    if (status.st_dev == source.st_dev && status.st_ino == source.st_ino)
        return false;
    return (AttributesOf(target.file) & (faReadOnly | faHidden)) == 0;
}

// A new file with a unique name beside the target, removed again unless it has been renamed
// over the target.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& directory)
        : path_(directory + "/.zorvelin-copy-XXXXXX"), file_(mkostemp(path_.data(), O_CLOEXEC)) {
        if (!file_.valid())
            path_.clear();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        file_.Close();
        if (!path_.empty())
            unlink(path_.c_str());
    }

    bool valid() const { return file_.valid(); }
    int fd() const { return file_.get(); }
    const std::string& path() const { return path_; }

    // Flushes the data to disk and puts the file in the target's place in one step.
    bool Commit(const std::string& target, bool failIfExists) {
        if (fsync(file_.get()) != 0 || !file_.Close() || !Rename(target, failIfExists))
            return false;
        path_.clear();
        return true;
    }

  private:
    bool Rename(const std::string& target, bool failIfExists) {
        if (!failIfExists)
            return rename(path_.c_str(), target.c_str()) == 0;
        if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        // A file system without RENAME_NOREPLACE relies on the check made before the copy.
        if (errno != EINVAL)
            return false;
        return rename(path_.c_str(), target.c_str()) == 0;
    }

    std::string path_;
    FileDescriptor file_;
};

// The copy keeps the source's permission bits (and with them read-only) and its hidden and
// system attributes, which on Windows travel with the file. The extended attribute goes first:
// its owner may change it only while the file is writable.
bool ApplyAttributes(const TemporaryFile& copy, const CopyTarget& target, const HostFile& source) {
    return dos::WriteHiddenAndSystem(copy.path(), target.file.name, AttributesOf(source)) &&
           fchmod(copy.fd(), source.status.st_mode & 0777) == 0;
}

// Makes the rename itself durable; a directory that cannot be flushed still holds the copy.
void FlushDirectory(const std::string& directory) {
    const FileDescriptor handle(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.valid())
        fsync(handle.get());
}

} // namespace

bool DirectoryExists(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
    return file && S_ISDIR(file->status.st_mode);
}

bool FileExists(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
    return file && !S_ISDIR(file->status.st_mode);
}

int FileGetAttr(std::string_view path) {
    const std::optional<HostFile> file = FindExisting(path);
    return file ? AttributesOf(*file) : -1;
}

bool FileSetAttr(std::string_view path, int attributes) {
    const std::optional<HostFile> file = FindExisting(path);
    return file && dos::WriteAttributes(file->path, file->name, file->status, attributes);
}

bool CopyFile(std::string_view source, std::string_view target, bool failIfExists) {
    const std::optional<fs::path> sourcePath = HostPath(source);
    if (!sourcePath)
        return false;
    // Non-blocking, so that a FIFO in the source's place cannot hang the open.
    const FileDescriptor input(
        open(sourcePath->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!input.valid() || fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const HostFile sourceFile = MakeHostFile(sourcePath->native(), status);
    const std::optional<CopyTarget> destination = FindTarget(target);
    if (!destination || !MayReplace(*destination, status, failIfExists))
        return false;

    const std::string directory = fs::path(destination->file.path).parent_path().native();
    TemporaryFile copy(directory);
    if (!copy.valid() || !CopyData(input.get(), copy.fd()) ||
        !ApplyAttributes(copy, *destination, sourceFile) ||
        !copy.Commit(destination->file.path, failIfExists))
        return false;
    FlushDirectory(directory);
    return true;
}

} // namespace platform

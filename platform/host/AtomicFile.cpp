#include "platform/host/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

void (*directoryChanged)(const std::filesystem::path& directory) = nullptr;

} // namespace

void SetDirectoryChangeObserver(void (*observer)(const std::filesystem::path& directory)) {
    directoryChanged = observer;
}

namespace {

constexpr std::string_view TemporaryPrefix = ".zorvelin-tmp-";

bool namedOnly = false;

unsigned long flushes = 0;

int Flush(int fd) {
    ++flushes;
    return fsync(fd);
}

// A temporary file this young may belong to a writer that has created it but not yet locked it.
constexpr auto StaleAge = std::chrono::seconds(60);

// How often a fresh name is tried before the link of an unnamed file gives up.
constexpr int LinkNameAttempts = 16;

bool Succeeded(int result, int& error) {
    if (result == 0)
        return true;
    if (error == 0)
        error = errno;
    return false;
}

// "<directory>/.zorvelin-tmp-<pid>-" followed by what makes the name unique.
std::string TemporaryStem(const fs::path& directory) {
    return (directory / std::string(TemporaryPrefix)).native() + std::to_string(getpid()) + "-";
}

// The writer's process id in a temporary file's name, or 0 when the name holds none.
pid_t WriterOf(std::string_view name) {
    name.remove_prefix(TemporaryPrefix.size());
    pid_t pid = 0;
    for (const char c : name.substr(0, name.find('-'))) {
        if (c < '0' || c > '9' || pid > 99'999'999)
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

bool IsOld(const struct stat& status) {
    using namespace std::chrono;
    const auto modified = system_clock::time_point(seconds(status.st_mtim.tv_sec));
    return system_clock::now() - modified > StaleAge;
}

// A writer holds its temporary file locked until it is renamed; a file that can be locked is a
// dead writer's, once it is old or its process is gone.
bool IsStale(int directory, const char* name) {
    const UniqueFd file(
        openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    const pid_t writer = WriterOf(name);
    const bool writerGone = writer > 0 && kill(writer, 0) != 0 && errno == ESRCH;
    return writerGone || IsOld(status);
}

} // namespace

void RemoveStaleTemporaryFiles(const fs::path& directory) {
    DIR* listing = opendir(directory.c_str());
    if (!listing)
        return;
    while (const dirent* entry = readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(TemporaryPrefix) &&
            IsStale(dirfd(listing), entry->d_name))
            unlinkat(dirfd(listing), entry->d_name, 0);
    }
    closedir(listing);
}

void UseNamedTemporaryFilesOnly(bool only) {
    namedOnly = only;
}

mode_t ProcessUmask() {
    static const mode_t mask = [] {
        const mode_t current = umask(0);
        umask(current);
        return current;
    }();
    return mask;
}

AtomicFile::AtomicFile(fs::path target)
    : target_(std::move(target)),
      directory_(target_.has_parent_path() ? target_.parent_path() : fs::path(".")) {
    RemoveStaleTemporaryFiles(directory_);
    if (!OpenUnnamed() && error_ == 0)
        OpenNamed();
}

AtomicFile::~AtomicFile() {
    if (named_ && !committed_)
        unlink(path_.c_str());
}

bool AtomicFile::OpenUnnamed() {
    if (namedOnly)
        return false;
    file_ = UniqueFd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (file_) {
        path_ = "/proc/self/fd/" + std::to_string(file_.get());
        // The lock covers the temporary name that the file gets for its rename, so that no
        // other writer takes that name for a dead writer's while this one lives.
        return Succeeded(flock(file_.get(), LOCK_EX), error_);
    }
    // Only a file system without unnamed files falls back to a named one; any other failure
    // (no such directory, no permission) would fail the named file too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        error_ = errno;
    return false;
}

bool AtomicFile::OpenNamed() {
    path_ = TemporaryStem(directory_) + "XXXXXX";
    file_ = UniqueFd(mkostemp(path_.data(), O_CLOEXEC));
    if (!file_) {
        error_ = errno;
        path_.clear();
        return false;
    }
    named_ = true;
    return Succeeded(flock(file_.get(), LOCK_EX), error_) &&
           Succeeded(fchmod(file_.get(), 0666 & ~ProcessUmask()), error_);
}

bool AtomicFile::Write(std::string_view data) {
    while (valid() && !data.empty()) {
        const ssize_t written = write(file_.get(), data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return Fail(errno);
        if (written == 0)
            return Fail(EIO);
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return valid();
}

bool AtomicFile::Fail(int error) {
    if (error_ == 0)
        error_ = error;
    return false;
}

unsigned long AtomicFileFlushes() {
    return flushes;
}

bool AtomicFile::Commit(Replace mode, Durability durability) {
    const bool flushed = durability == Durability::Flushed;
    if (!valid() || committed_ || (flushed && !Succeeded(Flush(file_.get()), error_)))
        return false;
    if (!(named_ ? RenameNamed(mode) : LinkUnnamed(mode)))
        return false;
    committed_ = true;
    if (directoryChanged)
        directoryChanged(directory_);
    if (!flushed)
        return true;
    // The rename has happened: a directory that cannot be flushed still holds the new file.
    const UniqueFd directory(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory)
        Flush(directory.get());
    return true;
}

// An unnamed file gets the target's name directly when it must not replace anything (link never
// replaces), and otherwise a temporary name that is then renamed over the target.
bool AtomicFile::LinkUnnamed(Replace mode) {
    const auto link = [this](const std::string& name) {
        return linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    };
    if (mode == Replace::IfAbsent)
        return Succeeded(link(target_.native()), error_);
    static unsigned long linkCount = 0;
    const std::string stem = TemporaryStem(directory_);
    for (int attempt = 0; attempt < LinkNameAttempts; ++attempt) {
        // A name left by an earlier process with the same id is passed over.
        const std::string name = stem + "link" + std::to_string(++linkCount);
        if (link(name) != 0) {
            if (errno == EEXIST)
                continue;
            return Fail(errno);
        }
        if (rename(name.c_str(), target_.c_str()) == 0)
            return true;
        Fail(errno);
        unlink(name.c_str());
        return false;
    }
    return Fail(EEXIST);
}

bool AtomicFile::RenameNamed(Replace mode) {
    if (mode == Replace::Always)
        return Succeeded(rename(path_.c_str(), target_.c_str()), error_);
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without RENAME_NOREPLACE relies on a last look, which is all it offers.
    if (errno != EINVAL)
        return Fail(errno);
    struct stat status {};
    if (lstat(target_.c_str(), &status) == 0)
        return Fail(EEXIST);
    return Succeeded(rename(path_.c_str(), target_.c_str()), error_);
}

} // namespace platform

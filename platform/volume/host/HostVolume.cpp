#include "platform/volume/host/HostVolume.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/ErrorText.h"
#include "platform/host/FileStamp.h"
#include "platform/host/UniqueFd.h"
#include "platform/host/WholeFile.h"
#include "platform/machine/Paths.h"
#include "platform/volume/host/DosAttributes.h"
#include "platform/volume/host/detail/DriveBounds.h"
#include "platform/volume/host/detail/DriveWriter.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

int AttributesOf(const HostFile& file) {
    return dos::ReadAttributes(file.path, file.name, file.status);
}

VolumeEntryStatus StatusOf(const struct stat& status) {
    return {S_ISDIR(status.st_mode), static_cast<std::uint64_t>(status.st_size),
            !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)};
}

std::optional<HostFile> FindExisting(const LocatedPath& windowsPath) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    struct stat status {};
    if (!host || stat(host->c_str(), &status) != 0)
        return std::nullopt;
    return MakeHostFile(host->native(), status);
}

// The existing file that a change of the Windows path acts on: where its links lead, on its
// drive.
std::optional<HostFile> FindWritable(const LocatedPath& windowsPath) {
    const std::optional<fs::path> host = HostPath(windowsPath);
    if (!host)
        return std::nullopt;
    std::optional<fs::path> resolved = ResolvedOnDrive(*host, windowsPath.location.drive);
    struct stat status {};
    if (!resolved || stat(resolved->c_str(), &status) != 0)
        return std::nullopt;
    return MakeHostFile(std::move(resolved->native()), status);
}

// A directory of the host read entry by entry; a file's metadata is looked at only when the
// caller asks for it, and its DOS attributes only when asked for those.
class HostListing : public DirectoryListing {
  public:
    HostListing(DIR* directory, std::string hostDirectory)
        : directory_(directory), hostDirectory_(std::move(hostDirectory)) {}
    HostListing(const HostListing&) = delete;
    HostListing& operator=(const HostListing&) = delete;
    ~HostListing() override { closedir(directory_); }

    std::optional<Listed> Next() override {
        const dirent* entry = readdir(directory_);
        if (!entry)
            return std::nullopt;
        return Listed{entry->d_name, entry->d_type == DT_DIR};
    }

    std::optional<VolumeEntryStatus> Status(std::string_view name) override {
        statusName_.assign(name);
        if (fstatat(dirfd(directory_), statusName_.c_str(), &status_, 0) != 0) {
            statusName_.clear();
            return std::nullopt;
        }
        return StatusOf(status_);
    }

    int Attributes(std::string_view name) override {
        if (name != statusName_ && !Status(name))
            return -1;
        return dos::ReadAttributes((fs::path(hostDirectory_) / statusName_).native(), statusName_,
                                   status_);
    }

  private:
    DIR* directory_;
    std::string hostDirectory_;
    std::string statusName_;
    struct stat status_ {};
};

// A host file open for a copy, measured once: what is copied is the file that was measured.
class HostSource : public SourceFile {
  public:
    HostSource(UniqueFd fd, const struct stat& status, int attributes)
        : fd_(std::move(fd)), status_(status), attributes_(attributes) {}

    std::uint64_t Size() const override { return static_cast<std::uint64_t>(status_.st_size); }
    int Attributes() const override { return attributes_; }
    long Read(std::span<char> buffer) override {
        return static_cast<long>(read(fd_.get(), buffer.data(), buffer.size()));
    }
    bool Is(const struct stat& other) const {
        return FileStamp::Of(status_).SameFile(FileStamp::Of(other));
    }

  private:
    UniqueFd fd_;
    struct stat status_;
    int attributes_;
};

// Windows refuses to copy over a read-only or hidden file and onto the source itself. The
// layer decides this itself: running as root, the host would let every write through.
bool MayReplace(const ReplaceTarget& target, const SourceFile& source, bool failIfExists) {
    if (!target.exists)
        return true;
    if (failIfExists)
        return false;
    const auto* hostSource = dynamic_cast<const HostSource*>(&source);
    if (hostSource && hostSource->Is(target.file.status))
        return false;
    return (AttributesOf(target.file) & (faReadOnly | faHidden)) == 0;
}

// The copy of CopyInto onto a target found already.
bool CopyOnto(const ReplaceTarget& destination, SourceFile& source, bool failIfExists,
              SizeWindow accepted, const CopyObserver& observer) {
    if (!MayReplace(destination, source, failIfExists))
        return false;
    AtomicFile copy(destination.file.path);
    const auto read = [&source, &observer](std::span<char> buffer) {
        const long got = source.Read(buffer);
        if (got > 0 && observer.copied)
            observer.copied(buffer.first(static_cast<std::size_t>(got)));
        return got;
    };
    return CopyBytes(read, copy, accepted) &&
           ApplyOwnerAttributesAndMode(copy, destination, source.Attributes(),
                                       CopyMode(destination, source.Attributes())) &&
           (!observer.beforeReplace || observer.beforeReplace()) &&
           copy.Commit(failIfExists ? AtomicFile::Replace::IfAbsent : AtomicFile::Replace::Always);
}

// The path of an existing host file from its drive's root, each name as the host stores it.
std::optional<std::string> StoredBelow(const std::optional<fs::path>& root, const fs::path& host) {
    struct stat status {};
    if (!root || lstat(host.c_str(), &status) != 0)
        return std::nullopt;
    std::string stored;
    for (const fs::path& name : host.lexically_relative(*root)) {
        if (name == ".")
            continue;
        stored += (stored.empty() ? "" : "\\") + name.native();
    }
    return stored;
}

// ReadSmallFile of the host file that a Windows path has led to, shown as it was given.
std::vector<std::uint8_t> ReadDriveFile(const fs::path& host, const std::string& shown, char drive,
                                        std::size_t maxBytes) {
    const UniqueFd fd = OpenHostFileForReading(host, shown);
    // Checked on the open file: where the links really led, not where they led a moment ago.
    if (!OpenedOnDrive(fd.get(), drive))
        throw FileReadError(shown, FileReadError::Problem::OffDrive, OffDriveReason(drive));
    return ReadOpenRegularFile(fd.get(), shown, maxBytes);
}

// A file of a host directory found once: the host path its Windows path leads to, and, when a
// step changes it, where its links lead on the drive. Its status is read afresh at each step.
class HostFoundFile : public VolumeFile {
  public:
    HostFoundFile(fs::path host, const LocatedPath& path)
        : host_(std::move(host)), shown_(path.given), drive_(path.location.drive) {}

    int Attributes() override {
        struct stat status {};
        if (stat(host_.c_str(), &status) != 0)
            return -1;
        return AttributesOf(MakeHostFile(host_.native(), status));
    }

    bool SetAttributes(int attributes) override {
        const std::optional<HostFile> file = Writable();
        return file && dos::WriteAttributes(file->path, file->name, file->status, attributes);
    }

    std::optional<std::string> StoredPath() override {
        return StoredBelow(DriveRoot(drive_), host_);
    }

    std::vector<std::uint8_t> ReadSmallFile(std::size_t maxBytes) override {
        return ReadDriveFile(host_, shown_, drive_, maxBytes);
    }

    bool CopyInto(SourceFile& source, SizeWindow accepted, const CopyObserver& observer) override {
        std::optional<HostFile> file = Writable();
        int error = 0;
        const std::optional<ReplaceTarget> destination =
            file ? ExistingRegularTarget(std::move(*file), error) : std::nullopt;
        return destination && CopyOnto(*destination, source, false, accepted, observer);
    }

  private:
    // The file that a change acts on: where its links lead, on its drive.
    std::optional<HostFile> Writable() {
        if (!resolved_)
            resolved_ = ResolvedOnDrive(host_, drive_);
        struct stat status {};
        if (!*resolved_ || stat((*resolved_)->c_str(), &status) != 0)
            return std::nullopt;
        return MakeHostFile((*resolved_)->native(), status);
    }

    fs::path host_;
    std::string shown_;
    char drive_;
    std::optional<std::optional<fs::path>> resolved_;
};

// The file system that holds a root. FAT's volume serial number survives a mount through another
// loop device; elsewhere the file system's id (from its UUID on ext4 and btrfs), or the device
// where the file system gives none.
std::string FileSystemOf(int root) {
    char text[64];
    struct statfs fileSystem {};
    if (fstatfs(root, &fileSystem) != 0)
        fileSystem = {};
    std::uint32_t serial = 0;
    if (fileSystem.f_type == MSDOS_SUPER_MAGIC &&
        ioctl(root, FAT_IOCTL_GET_VOLUME_ID, &serial) == 0) {
        std::snprintf(text, sizeof text, "FAT volume %04X-%04X", serial >> 16, serial & 0xffff);
        return text;
    }
    static_assert(sizeof fileSystem.f_fsid == 2 * sizeof(std::uint32_t));
    std::uint32_t halves[2];
    std::memcpy(halves, &fileSystem.f_fsid, sizeof halves);
    if (const std::uint64_t id = std::uint64_t{halves[0]} << 32 | halves[1]; id != 0) {
        std::snprintf(text, sizeof text, "file system %016" PRIx64, id);
        return text;
    }
    struct stat status {};
    fstat(root, &status);
    std::snprintf(text, sizeof text, "device %u:%u", major(status.st_dev), minor(status.st_dev));
    return text;
}

// A file in memory holding the bytes, for the staged copy, which takes its data from a
// descriptor.
UniqueFd MemoryFileOf(std::span<const std::uint8_t> bytes) {
    UniqueFd file(memfd_create("zorvelin-staged", MFD_CLOEXEC));
    std::size_t written = 0;
    while (file && written < bytes.size()) {
        const ssize_t done = write(file.get(), bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return {};
        written += static_cast<std::size_t>(done);
    }
    if (file && lseek(file.get(), 0, SEEK_SET) != 0)
        return {};
    return file;
}

class HostStagedReplacement : public StagedReplacement {
  public:
    HostStagedReplacement(const LocatedPath& path, std::span<const std::uint8_t> data,
                          int attributes)
        : path_(path.given) {
        const UniqueFd source = MemoryFileOf(data);
        if (!source)
            Fail(errno);
        copy_ = std::make_unique<StagedCopy>(source.get(), path, attributes);
        if (!copy_->valid())
            Fail(copy_->error());
    }

    void Commit() override {
        if (!copy_->Commit())
            Fail(copy_->error());
    }

  private:
    [[noreturn]] void Fail(int error) const { throw FileWriteError(path_, base::ErrorText(error)); }

    std::string path_;
    std::unique_ptr<StagedCopy> copy_;
};

class HostVolume : public Volume {
  public:
    std::optional<VolumeEntryStatus> Status(const LocatedPath& path) override {
        const std::optional<HostFile> file = FindExisting(path);
        if (!file)
            return std::nullopt;
        return StatusOf(file->status);
    }

    int Attributes(const LocatedPath& path) override {
        const std::optional<HostFile> file = FindExisting(path);
        return file ? AttributesOf(*file) : -1;
    }

    bool SetAttributes(const LocatedPath& path, int attributes) override {
        const std::optional<HostFile> file = FindWritable(path);
        return file && dos::WriteAttributes(file->path, file->name, file->status, attributes);
    }

    std::unique_ptr<DirectoryListing> List(const LocatedPath& directory) override {
        const std::optional<fs::path> host = HostPath(directory);
        DIR* listing = host ? opendir(host->c_str()) : nullptr;
        if (!listing)
            return nullptr;
        return std::make_unique<HostListing>(listing, host->native());
    }

    std::vector<std::uint8_t> ReadSmallFile(const LocatedPath& path,
                                            std::size_t maxBytes) override {
        const std::string& shown = path.given;
        const std::optional<fs::path> host = HostPath(path);
        if (!host) {
            throw FileReadError(shown, FileReadError::Problem::System, base::ErrorText(ENOENT),
                                ENOENT);
        }
        return ReadDriveFile(*host, shown, path.location.drive, maxBytes);
    }

    void ReplaceFile(const LocatedPath& path, std::span<const std::uint8_t> data,
                     ReplaceOptions options) override {
        ReplaceDriveFile(path, data, options);
    }

    std::unique_ptr<SourceFile> OpenSource(const LocatedPath& path) override {
        const std::optional<fs::path> host = HostPath(path);
        if (!host)
            return nullptr;
        // Non-blocking, so that a FIFO in the source's place cannot hang the open.
        UniqueFd fd(open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat status {};
        if (!fd || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return nullptr;
        const int attributes = AttributesOf(MakeHostFile(host->native(), status));
        return std::make_unique<HostSource>(std::move(fd), status, attributes);
    }

    bool CopyInto(SourceFile& source, const LocatedPath& target, bool failIfExists,
                  SizeWindow accepted, const CopyObserver& observer) override {
        int error = 0;
        const std::optional<ReplaceTarget> destination = FindDriveTarget(target, error);
        return destination && CopyOnto(*destination, source, failIfExists, accepted, observer);
    }

    std::unique_ptr<VolumeFile> Find(const LocatedPath& path) override {
        std::optional<fs::path> host = HostPath(path);
        struct stat status {};
        if (!host || stat(host->c_str(), &status) != 0)
            return nullptr;
        return std::make_unique<HostFoundFile>(std::move(*host), path);
    }

    std::optional<std::uint64_t> FreeBytes() override {
        const std::optional<fs::path> root = DriveRoot(letter_);
        struct statvfs info {};
        if (!root || statvfs(root->c_str(), &info) != 0)
            return std::nullopt;
        return std::uint64_t{info.f_bavail} * info.f_frsize;
    }

    std::optional<std::string> WriteRefusal() override {
        const std::optional<fs::path> root = DriveRoot(letter_);
        struct statvfs info {};
        if (root && statvfs(root->c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0)
            return root->native() + ": " + base::ErrorText(EROFS);
        return std::nullopt;
    }

    std::optional<std::string> Unsoundness() override { return std::nullopt; }

    std::optional<std::string> StoredPath(const LocatedPath& path) override {
        const std::optional<fs::path> host = HostPath(path);
        return host ? StoredBelow(DriveRoot(letter_), *host) : std::nullopt;
    }

    std::string Label() override {
        const std::optional<fs::path> root = DriveRoot(letter_);
        struct stat status {};
        // A root removed since the drive table was read has no name to show.
        if (!root || stat(root->c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return {};
        // "/" has no name but itself.
        return root->filename().empty() ? root->native() : root->filename().native();
    }

    std::optional<VolumeIdentity> Identity() override {
        const std::optional<fs::path> host = DriveRoot(letter_);
        std::error_code error;
        const fs::path root = host ? fs::canonical(*host, error) : fs::path();
        const UniqueFd directory(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!host || error || !directory)
            return std::nullopt;
        return VolumeIdentity{root.native() + " on " + FileSystemOf(directory.get()),
                              root.filename().native()};
    }

    std::unique_ptr<StagedReplacement> StageReplacement(const LocatedPath& path,
                                                        std::span<const std::uint8_t> data,
                                                        int attributes) override {
        return std::make_unique<HostStagedReplacement>(path, data, attributes);
    }

    explicit HostVolume(char letter) : letter_(letter) {}

  private:
    char letter_;
};

} // namespace

std::unique_ptr<Volume> MakeHostVolume(char letter) {
    return std::make_unique<HostVolume>(letter);
}

} // namespace platform

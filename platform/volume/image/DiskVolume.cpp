#include "platform/volume/image/DiskVolume.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AsciiFold.h"
#include "base/ErrorText.h"
#include "base/Sha256.h"
#include "platform/disk/DiskStack.h"
#include "platform/disk/FatNames.h"
#include "platform/disk/MediumUse.h"
#include "platform/error/PlatformError.h"
#include "platform/host/UniqueFd.h"
#include "platform/host/WholeFile.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

using disk::DirectoryEntry;

// The attributes that a directory entry keeps and a search reports.
constexpr int EntryAttributes = faReadOnly | faHidden | faSysFile | faArchive | faDirectory;
// The attributes that FileSetAttr sets.
constexpr int SettableAttributes = faReadOnly | faHidden | faSysFile;

std::string SerialText(std::uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xffff);
    return text;
}

// The path of a Windows path on its volume, from the root ("WINDOWS\Logow.sys", "" for the root;
// a final separator kept, since it asks for a directory).
std::string PathOnVolume(const LocatedPath& windowsPath) {
    std::string path;
    for (const std::string& name : windowsPath.location.names)
        path.append(path.empty() ? "" : "\\").append(name);
    return windowsPath.namesOnlyADirectory && !path.empty() ? path + '\\' : path;
}

// The directory part of a path on a volume ("" for a file in the root).
std::string ParentOf(std::string_view path) {
    const std::size_t separator = path.find_last_of('\\');
    return separator == std::string_view::npos ? std::string()
                                               : std::string(path.substr(0, separator));
}

disk::DosTime Now() {
    return disk::ToDosTime(std::time(nullptr));
}

// Which of its disk's drives a volume is, where it is not the first: "\n2" for the second.
std::string PlaceText(std::size_t drive) {
    if (drive == 0)
        return {};
    // Appended rather than concatenated: GCC 12 warns falsely of the concatenation at -O3.
    std::string place(1, '\n');
    place += std::to_string(drive + 1);
    return place;
}

// The name of a drive's link in dosdevices/: "e:" for drive E.
std::string DosDeviceName(char letter) {
    const char upper = base::AsciiUpper(letter);
    return {static_cast<char>(upper - 'A' + 'a'), ':'};
}

// "the third" for the drive at index 2 of a disk.
std::string OrdinalText(std::size_t index) {
    static const char* const kOrdinals[] = {
        "first",        "second",        "third",        "fourth",        "fifth",
        "sixth",        "seventh",       "eighth",       "ninth",         "tenth",
        "eleventh",     "twelfth",       "thirteenth",   "fourteenth",    "fifteenth",
        "sixteenth",    "seventeenth",   "eighteenth",   "nineteenth",    "twentieth",
        "twenty-first", "twenty-second", "twenty-third", "twenty-fourth", "twenty-fifth",
        "twenty-sixth"};
    return std::string("the ") + kOrdinals[std::min(index, std::size(kOrdinals) - 1)];
}

// The file in the prefix's folder `kind` that holds a record about one FAT volume of a medium.
fs::path VolumeRecordFile(const char* kind, const fs::path& medium, std::size_t drive,
                          std::uint32_t serial) {
    const std::string identity = medium.native() + "\n" + SerialText(serial) + PlaceText(drive);
    const std::string digest =
        base::Sha256Hex({reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()});
    return MachinePrefix() / kind / digest.substr(0, 16);
}

// The content of a record file, without its final line break; nothing when it cannot be read.
std::optional<std::string> ReadRecord(const fs::path& file) {
    std::vector<std::uint8_t> text;
    try {
        text = ReadSmallHostFile(file, 64 * 1024);
    } catch (const FileReadError&) {
        return std::nullopt;
    }
    std::string line(text.begin(), text.end());
    line.erase(line.find_last_not_of('\n') + 1);
    return line;
}

// The record of what a write has in flight on one volume, kept in the prefix from the moment the
// volume hands it over until the write is complete; read back by the next run, which finishes
// what a killed write left. One file serves every write of a volume while it is open: made once
// (its name synced with its folder), then rewritten in place and synced, and blanked when a write
// is complete, so that a write costs one sync of it. A write's later record (more clusters, never
// fewer) goes after the earlier one, and all the lines count when read back, so that a death
// while one is written leaves the others whole. Lines of a completed write that a death left
// behind (or that a record left by a killed run still holds) do no harm: no other write is then
// in flight, and what is finished frees only clusters that no entry holds.
class PrefixJournal : public disk::InFlightJournal {
  public:
    PrefixJournal(const fs::path& medium, std::size_t drive, std::uint32_t serial)
        : file_(VolumeRecordFile("disk-writes", medium, drive, serial)), serial_(serial) {}
    PrefixJournal(const PrefixJournal&) = delete;
    PrefixJournal& operator=(const PrefixJournal&) = delete;

    // The empty file goes once the volume is let go: no record is then in flight.
    ~PrefixJournal() {
        if (fd_ && recorded_ == 0)
            unlink(file_.c_str());
    }

    void Begin(const disk::InFlightRecord& record) override {
        if (!fd_)
            Make();
        const std::string text = record.ToText() + "\n";
        const auto at = static_cast<off_t>(recorded_);
        if (pwrite(fd_.get(), text.data(), text.size(), at) != static_cast<ssize_t>(text.size()) ||
            fdatasync(fd_.get()) != 0)
            Fail(errno);
        recorded_ += text.size();
    }

    // Blanks the record where it lies, so that the file keeps its size and the next record's
    // sync writes its bytes only, not the file's size as well.
    void End() override {
        const std::string blank(recorded_, ' ');
        recorded_ = 0;
        if (!fd_ ||
            pwrite(fd_.get(), blank.data(), blank.size(), 0) != static_cast<ssize_t>(blank.size()))
            unlink(file_.c_str());
    }

    // Every cluster that the lines of the record about this volume name.
    std::optional<disk::InFlightRecord> Read() const {
        const std::optional<std::string> text = ReadRecord(file_);
        if (!text)
            return std::nullopt;
        bool any = false;
        std::vector<std::uint32_t> clusters;
        std::size_t start = 0;
        while (start < text->size()) {
            const std::size_t end = std::min(text->find('\n', start), text->size());
            const std::optional<disk::InFlightRecord> line =
                disk::InFlightRecord::FromText(text->substr(start, end - start));
            start = end + 1;
            if (!line || line->volumeSerial != serial_)
                continue;
            any = true;
            for (const std::uint32_t cluster : line->Clusters())
                clusters.push_back(cluster);
        }
        return any ? std::optional(disk::InFlightRecord::Of(serial_, clusters)) : std::nullopt;
    }

  private:
    // Opens the record file, made with its name on the medium first when there is none.
    void Make() {
        constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
        fd_ = UniqueFd(open(file_.c_str(), flags));
        if (fd_)
            return;
        if (errno != ENOENT)
            Fail(errno);
        mkdir(file_.parent_path().c_str(), 0700);
        fd_ = UniqueFd(open(file_.c_str(), flags | O_CREAT, 0600));
        const UniqueFd folder(
            open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_ || !folder || fsync(folder.get()) != 0)
            Fail(errno);
    }

    [[noreturn]] void Fail(int error) {
        throw PlatformError(file_.native() +
                            ": cannot record the write under way: " + base::ErrorText(error));
    }

    fs::path file_;
    std::uint32_t serial_;
    UniqueFd fd_;
    std::size_t recorded_ = 0; // bytes of the record of the write under way
};

// What tells whether any program has written an image file: the file itself, its size, and its
// times of modification and of change to the nanosecond (no program can set the change time
// back). Nothing for a block device, whose counts of writes start again at each boot.
std::optional<std::string> ImageFileState(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::string state;
    for (const auto field : {std::uint64_t{status.st_dev}, std::uint64_t{status.st_ino},
                             static_cast<std::uint64_t>(status.st_size),
                             static_cast<std::uint64_t>(status.st_mtim.tv_sec),
                             static_cast<std::uint64_t>(status.st_mtim.tv_nsec),
                             static_cast<std::uint64_t>(status.st_ctim.tv_sec),
                             static_cast<std::uint64_t>(status.st_ctim.tv_nsec)})
        state += std::to_string(field) + ' ';
    return state;
}

// Adds the stamp of more nodes of one disk.
void Append(disk::WrittenStamp& stamp, const disk::WrittenStamp& more) {
    stamp.files.insert(stamp.files.end(), more.files.begin(), more.files.end());
    stamp.deviceWriteCounts.insert(stamp.deviceWriteCounts.end(), more.deviceWriteCounts.begin(),
                                   more.deviceWriteCounts.end());
}

// The state of the image file in which a volume was last known sound: judged so, then written
// only by our own writes, which keep a sound volume sound. While the file stays in that state
// the next run need not walk the whole volume again. A lost or stale record only makes the next
// run judge the volume whole, so the record is written over in place, without a sync: a torn
// record names no state the file is in.
class SoundnessRecord {
  public:
    SoundnessRecord(const fs::path& medium, std::size_t drive, std::uint32_t serial)
        : file_(VolumeRecordFile("disk-judgments", medium, drive, serial)) {}

    bool Holds(const std::string& state) const { return ReadRecord(file_) == state; }

    void Keep(const std::string& state) const {
        constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        UniqueFd fd(open(file_.c_str(), flags, 0600));
        if (!fd && errno == ENOENT && mkdir(file_.parent_path().c_str(), 0700) == 0)
            fd = UniqueFd(open(file_.c_str(), flags, 0600));
        const std::string text = state + "\n";
        if (fd &&
            pwrite(fd.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
            static_cast<void>(ftruncate(fd.get(), static_cast<off_t>(text.size())));
    }

  private:
    fs::path file_;
};

class DiskVolume;

// A file of the volume opened for a copy: measured when opened, read whole when first read.
class DiskSource : public SourceFile {
  public:
    DiskSource(DiskVolume& volume, std::string path, const DirectoryEntry& entry)
        : volume_(volume), path_(std::move(path)), entry_(entry) {}

    std::uint64_t Size() const override { return entry_.size; }
    int Attributes() const override { return entry_.attributes & EntryAttributes; }
    long Read(std::span<char> buffer) override;

    bool IsFileOf(const DiskVolume& volume, const DirectoryEntry& entry) const {
        return &volume == &volume_ && entry.slot == entry_.slot &&
               entry.firstCluster == entry_.firstCluster && entry.name == entry_.name;
    }

  private:
    DiskVolume& volume_;
    std::string path_;
    DirectoryEntry entry_;
    std::optional<std::vector<std::uint8_t>> data_;
    std::size_t offset_ = 0;
};

// The entries of one directory, read at once: a FAT directory is small, and its entries carry
// everything a search asks of them.
class DiskListing : public DirectoryListing {
  public:
    explicit DiskListing(std::vector<DirectoryEntry> entries) : entries_(std::move(entries)) {}

    std::optional<Listed> Next() override {
        if (next_ == entries_.size())
            return std::nullopt;
        const DirectoryEntry& entry = entries_[next_++];
        return Listed{entry.name, entry.isDirectory()};
    }

    std::optional<VolumeEntryStatus> Status(std::string_view name) override {
        if (name == "." || name == "..")
            return VolumeEntryStatus{true, 0};
        const DirectoryEntry* entry = Named(name);
        if (!entry)
            return std::nullopt;
        return VolumeEntryStatus{entry->isDirectory(), entry->size};
    }

    int Attributes(std::string_view name) override {
        if (name == "." || name == "..")
            return faDirectory;
        const DirectoryEntry* entry = Named(name);
        return entry ? entry->attributes & EntryAttributes : -1;
    }

  private:
    // The entry of that name: the one listed last, when asked of it as it is listed, or else
    // by an index of the names, made at the first question of any other (a search that lists a
    // directory whole before it asks of the names its masks take).
    const DirectoryEntry* Named(std::string_view name) {
        if (next_ > 0 && entries_[next_ - 1].name == name)
            return &entries_[next_ - 1];
        if (index_.empty())
            for (std::size_t i = 0; i < entries_.size(); ++i)
                index_.emplace(entries_[i].name, i);
        const auto found = index_.find(name);
        return found == index_.end() ? nullptr : &entries_[found->second];
    }

    std::vector<DirectoryEntry> entries_;
    std::size_t next_ = 0;
    // Views of the names of entries_, which never changes once listed.
    std::unordered_map<std::string_view, std::size_t> index_;
};

class DiskVolume : public Volume {
  public:
    DiskVolume(fs::path medium, std::size_t drive, char letter)
        : medium_(std::move(medium)), drive_(drive) {
        Open();
        nodes_ = disk::NodesOfDisk(fd_.get(), medium_.native());
        // The stamp before the read: a write that another program makes while the volume is read
        // then changes it, and the next use reads the volume again.
        stamp_ = Stamp();
        const std::optional<std::string> state = ImageFileState(fd_.get());
        try {
            Use(std::make_unique<disk::DiskStack>(fd_.get(), medium_.native(), drive_, LeakMark()),
                state);
        } catch (const disk::VolumeBeyondDisk& beyond) {
            throw PlatformError(std::string(beyond.what()) + "; " + DosDeviceName(letter) +
                                " would be " + OrdinalText(drive_));
        }
        const disk::WrittenStamp behind = StampBehind();
        Append(stamp_, behind);
        FinishLeftWrite();
    }

    std::optional<VolumeEntryStatus> Status(const LocatedPath& path) override {
        const std::string onVolume = PathOnVolume(path);
        if (IsRoot(onVolume))
            return VolumeEntryStatus{true, 0};
        const std::optional<DirectoryEntry> entry = fat().Find(onVolume);
        if (!entry)
            return std::nullopt;
        return VolumeEntryStatus{entry->isDirectory(), entry->size};
    }

    int Attributes(const LocatedPath& path) override {
        const std::string onVolume = PathOnVolume(path);
        if (IsRoot(onVolume))
            return faDirectory;
        const std::optional<DirectoryEntry> entry = fat().Find(onVolume);
        return entry ? entry->attributes & EntryAttributes : -1;
    }

    bool SetAttributes(const LocatedPath& path, int attributes) override {
        const std::string onVolume = PathOnVolume(path);
        const std::optional<DirectoryEntry> entry =
            !IsRoot(onVolume) ? fat().Find(onVolume) : std::nullopt;
        if (!entry)
            return false;
        int wanted = attributes & SettableAttributes;
        // Read-only on a directory can only be cleared, as on Windows.
        if (entry->isDirectory())
            wanted &= (entry->attributes & faReadOnly) | ~faReadOnly;
        const int changed = (entry->attributes & ~SettableAttributes) | wanted;
        if (changed == entry->attributes)
            return true;
        Writing([&] { fat().SetAttributes(onVolume, static_cast<std::uint8_t>(changed)); });
        return true;
    }

    std::unique_ptr<DirectoryListing> List(const LocatedPath& directory) override {
        const std::string onVolume = PathOnVolume(directory);
        if (!(IsRoot(onVolume) || IsDirectory(onVolume)))
            return nullptr;
        return std::make_unique<DiskListing>(fat().List(onVolume));
    }

    std::vector<std::uint8_t> ReadSmallFile(const LocatedPath& path,
                                            std::size_t maxBytes) override {
        const std::string& shown = path.given;
        using Problem = FileReadError::Problem;
        const std::string onVolume = PathOnVolume(path);
        const std::optional<DirectoryEntry> entry =
            !IsRoot(onVolume) ? fat().Find(onVolume) : std::nullopt;
        if (IsRoot(onVolume))
            throw FileReadError(shown, Problem::System, base::ErrorText(EISDIR), EISDIR);
        if (!entry)
            throw FileReadError(shown, Problem::System, base::ErrorText(ENOENT), ENOENT);
        if (entry->isDirectory())
            throw FileReadError(shown, Problem::System, base::ErrorText(EISDIR), EISDIR);
        if (entry->size > maxBytes)
            throw FileReadError(shown, Problem::TooLarge,
                                "larger than " + std::to_string(maxBytes) + " bytes");
        try {
            return fat().ReadFile(onVolume, maxBytes);
        } catch (const PlatformError& error) {
            throw FileReadError(shown, Problem::System, error.what(), EIO);
        }
    }

    void ReplaceFile(const LocatedPath& path, std::span<const std::uint8_t> data,
                     ReplaceOptions options) override {
        const std::string& shown = path.given;
        const std::string onVolume = PathOnVolume(path);
        if (IsRoot(onVolume))
            throw FileWriteError(shown, base::ErrorText(EISDIR));
        const std::optional<DirectoryEntry> entry = fat().Find(onVolume);
        if (entry && entry->isDirectory())
            throw FileWriteError(shown, base::ErrorText(EISDIR));
        if (!entry && (options.ifMissing == IfMissing::Refuse || !HasDirectory(onVolume)))
            throw FileWriteError(shown, base::ErrorText(ENOENT));
        AsWriteError(shown, [&] {
            Writing([&] {
                if (entry)
                    fat().ReplaceContent(onVolume, data, Now(), entry->attributes, *journal_);
                else
                    fat().CreateFile(onVolume, data, Now(), faArchive, *journal_);
            });
        });
    }

    std::unique_ptr<SourceFile> OpenSource(const LocatedPath& path) override {
        const std::string onVolume = PathOnVolume(path);
        const std::optional<DirectoryEntry> entry =
            !IsRoot(onVolume) ? fat().Find(onVolume) : std::nullopt;
        if (!entry || entry->isDirectory())
            return nullptr;
        return std::make_unique<DiskSource>(*this, onVolume, *entry);
    }

    bool CopyInto(SourceFile& source, const LocatedPath& target, bool failIfExists,
                  SizeWindow accepted, const CopyObserver& observer) override {
        const std::string onVolume = PathOnVolume(target);
        if (IsRoot(onVolume))
            return false;
        const std::optional<DirectoryEntry> entry = fat().Find(onVolume);
        if (entry && !MayReplace(*entry, source, failIfExists))
            return false;
        if (!entry && !HasDirectory(onVolume))
            return false;
        const std::optional<std::vector<std::uint8_t>> data = ReadAll(source, accepted);
        if (!data)
            return false;
        if (observer.copied)
            observer.copied({reinterpret_cast<const char*>(data->data()), data->size()});
        if (observer.beforeReplace && !observer.beforeReplace())
            return false;
        const auto attributes = static_cast<std::uint8_t>(source.Attributes() & ~faDirectory);
        // A volume that may not be written is said to be so, also when that is learnt only
        // once the write has its lock; a copy that fails on it (a full disk) only fails, as on
        // a host drive, and leaves the target as it was.
        bool copied = true;
        Writing([&] {
            fat().RequireSound();
            try {
                if (entry)
                    fat().ReplaceContent(onVolume, *data, Now(), attributes, *journal_);
                else
                    fat().CreateFile(onVolume, *data, Now(), attributes, *journal_);
            } catch (const PlatformError&) {
                copied = false;
            }
        });
        return copied;
    }

    std::optional<std::uint64_t> FreeBytes() override { return fat().FreeBytes(); }

    std::optional<std::string> WriteRefusal() override {
        try {
            RequireWritable();
            WriteExclusion exclusion;
            Exclude(exclusion);
            fat().RequireSound();
        } catch (const PlatformError& refusal) {
            return refusal.what();
        }
        return std::nullopt;
    }

    std::optional<std::string> Unsoundness() override {
        try {
            // Judged between writes: another of our programs in the middle of one is waited for,
            // since the FAT copies it has not all written yet would look like damage. A disk that
            // cannot be locked (a virtual machine holds it, it is read only) is judged as it reads.
            WriteExclusion betweenWrites;
            try {
                Exclude(betweenWrites);
            } catch (const PlatformError&) {
            }
            fat().RequireSound();
        } catch (const PlatformError& fault) {
            return fault.what();
        }
        return std::nullopt;
    }

    std::optional<std::string> StoredPath(const LocatedPath& path) override {
        const std::string onVolume = PathOnVolume(path);
        std::string stored;
        std::size_t start = 0;
        while (start < onVolume.size()) {
            const std::size_t end = std::min(onVolume.find('\\', start), onVolume.size());
            const std::optional<DirectoryEntry> entry = fat().Find(onVolume.substr(0, end));
            if (!entry)
                return std::nullopt;
            stored += (stored.empty() ? "" : "\\") + entry->name;
            start = end + 1;
        }
        return stored;
    }

    std::string Label() override {
        const std::string label = fat().Label();
        return label.empty() ? medium_.filename().native() : label;
    }

    std::optional<VolumeIdentity> Identity() override {
        // The first drive of a disk is named as when only it could be reached, so that what was
        // kept from it stays its own.
        const std::string drive =
            drive_ == 0 ? std::string() : ", " + OrdinalText(drive_).substr(4) + " FAT drive";
        return VolumeIdentity{medium_.native() + drive + ", FAT volume " +
                                  SerialText(fat().boot().volumeSerial),
                              medium_.filename().native()};
    }

    std::unique_ptr<StagedReplacement> StageReplacement(const LocatedPath& path,
                                                        std::span<const std::uint8_t> data,
                                                        int attributes) override;

  private:
    friend class DiskSource;
    friend class DiskStagedReplacement;

    disk::WrittenStamp Stamp() const {
        disk::WrittenStamp stamp = disk::StampOf(fd_.get(), nodes_);
        const disk::WrittenStamp behind = StampBehind();
        Append(stamp, behind);
        return stamp;
    }

    // The stamp of the files besides the image that QEMU's driver reads: a machine may write a
    // VMDK's extent and leave its descriptor as it was.
    disk::WrittenStamp StampBehind() const {
        if (!stack_ || !stack_->qemu())
            return {};
        std::vector<disk::DiskNode> files;
        for (const std::string& file : stack_->qemu()->filesBehind())
            files.push_back(disk::DiskNode{file});
        return disk::StampOf(fd_.get(), files);
    }

    // The layers keep the FAT and a VHD's block table in memory: once another program has
    // written the disk, through this node or another, they are read again from the medium
    // itself, so that a drive that stays open (the window's) never reads by, or writes over,
    // what it knew before.
    void ReadAgainIfWritten() {
        const disk::WrittenStamp stamp = Stamp();
        if (stamp == stamp_)
            return;
        // Only one qemu-nbd may hold the image: the old one ends first, and serves again on the
        // next use should the new stack fail.
        if (stack_->qemu())
            stack_->qemu()->Disconnect();
        disk::ForgetCachedBytes(fd_.get());
        const std::optional<std::string> state = ImageFileState(fd_.get());
        Use(std::make_unique<disk::DiskStack>(fd_.get(), medium_.native(), drive_, LeakMark()),
            state);
        stamp_ = stamp;
    }

    // Reads and writes through a stack read from the medium in `state`, recalling the judgment
    // of soundness made when the medium was last in that state.
    void Use(std::unique_ptr<disk::DiskStack> stack, const std::optional<std::string>& state) {
        const std::uint32_t serial = stack->volume().boot().volumeSerial;
        journal_ = std::make_unique<PrefixJournal>(medium_, drive_, serial);
        soundness_ = std::make_unique<SoundnessRecord>(medium_, drive_, serial);
        stack_ = std::move(stack);
        if (JudgmentsReusable() && state && soundness_->Holds(*state))
            stack_->volume().RecallSoundJudgment();
    }

    // The image file's state speaks for the whole disk unless QEMU's driver reads files besides
    // it, such as a VMDK's extents, which a machine may write alone: then every run judges whole.
    bool JudgmentsReusable() const {
        return !stack_->qemu() || stack_->qemu()->filesBehind().empty();
    }

    // After a write of ours, made on a sound volume while other writers are excluded: the state
    // in which the medium is known sound.
    void KeepSoundness() {
        if (!JudgmentsReusable() || !stack_->volume().JudgedSound())
            return;
        if (const std::optional<std::string> state = ImageFileState(fd_.get()))
            soundness_->Keep(*state);
    }

    // The FAT volume as the medium now holds it; during a write of ours, which holds the
    // disk's lock and changes the stamp itself, as it was when the write began.
    disk::FatVolume& fat() {
        if (!writing_)
            ReadAgainIfWritten();
        return stack_->volume();
    }

    // Beside the records of writes in flight: the mark of a qemu-nbd of ours that may have
    // written the image and not let it go (NbdDevice), one for the image whichever its drive.
    std::string LeakMark() const {
        const std::string digest = base::Sha256Hex(
            {reinterpret_cast<const std::uint8_t*>(medium_.c_str()), medium_.native().size()});
        return (MachinePrefix() / "disk-writes" / (digest.substr(0, 16) + ".qemu")).native();
    }

    static bool IsRoot(std::string_view onVolume) { return onVolume.empty(); }

    bool IsDirectory(const std::string& onVolume) {
        const std::optional<DirectoryEntry> entry = fat().Find(onVolume);
        return entry && entry->isDirectory();
    }

    // The directory that a new file at the path would go into exists.
    bool HasDirectory(const std::string& onVolume) {
        const std::string parent = ParentOf(onVolume);
        return IsRoot(parent) || IsDirectory(parent);
    }

    // Windows refuses to copy over a read-only or hidden file, and onto the source itself.
    bool MayReplace(const DirectoryEntry& entry, const SourceFile& source, bool failIfExists) {
        if (failIfExists || entry.isDirectory())
            return false;
        const auto* diskSource = dynamic_cast<const DiskSource*>(&source);
        if (diskSource && diskSource->IsFileOf(*this, entry))
            return false;
        return (entry.attributes & (faReadOnly | faHidden)) == 0;
    }

    // The whole of a source, read within the accepted sizes; nothing when it leaves them or
    // cannot be read.
    static std::optional<std::vector<std::uint8_t>> ReadAll(SourceFile& source,
                                                            SizeWindow accepted) {
        // Read straight into the result, sized for what the source says it holds and a little
        // more, to see a source that holds more than it said.
        constexpr std::size_t kMore = 64 * 1024;
        std::vector<std::uint8_t> data(
            static_cast<std::size_t>(std::min<std::uint64_t>(source.Size(), accepted.Max)) + kMore);
        std::size_t filled = 0;
        for (;;) {
            if (filled == data.size())
                data.resize(filled + kMore);
            const long got =
                source.Read({reinterpret_cast<char*>(data.data()) + filled, data.size() - filled});
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
            if (filled >= accepted.Max)
                return std::nullopt;
        }
        data.resize(filled);
        if (!accepted.Contains(data.size()))
            return std::nullopt;
        return data;
    }

    void Open() {
        fd_ = UniqueFd(open(medium_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
        if (!fd_ && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            notWritable_ = base::ErrorText(errno) + " (the user needs write access to it";
            notWritable_ += blockDevice() ? ", usually through the disk group)" : ")";
            fd_ = UniqueFd(open(medium_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        }
        if (!fd_)
            throw PlatformError(medium_.native() + ": " + base::ErrorText(errno));
    }

    bool blockDevice() const {
        struct stat status {};
        return stat(medium_.c_str(), &status) == 0 && S_ISBLK(status.st_mode);
    }

    // Refuses a write that must not be made now, asking each node of the disk as it now is.
    void RequireWritable() {
        if (!notWritable_.empty())
            throw PlatformError(medium_.native() + ": cannot be written: " + notWritable_);
        nodes_ = disk::NodesOfDisk(fd_.get(), medium_.native());
        if (const std::optional<std::string> mounted = mounts_.MountedAt(nodes_))
            throw PlatformError(medium_.native() +
                                ": cannot be written: a file system on it is mounted " + *mounted +
                                "; unmount it first");
        if (const std::optional<std::string> held = HeldByVirtualMachine())
            throw PlatformError(
                disk::InUseByVirtualMachine(medium_.native(), blockDevice(), *held));
    }

    // The node of the disk through which a virtual machine holds it. An image that our own
    // qemu-nbd serves holds QEMU's lock through it: that qemu-nbd tells of the image itself when
    // it connects to write, and only the disk's other nodes are asked.
    std::optional<std::string> HeldByVirtualMachine() {
        if (!stack_->qemu())
            return disk::HeldByVirtualMachine(fd_.get(), nodes_);
        if (!stack_->qemu()->Writable())
            return medium_.native();
        struct stat medium {};
        fstat(fd_.get(), &medium);
        std::vector<disk::DiskNode> others;
        std::copy_if(nodes_.begin(), nodes_.end(), std::back_inserter(others),
                     [&](const disk::DiskNode& node) {
                         return node.fileSystem != medium.st_dev || node.inode != medium.st_ino;
                     });
        return disk::HeldByVirtualMachine(fd_.get(), others);
    }

    // What keeps every other writer off the disk while it lasts, and refuses when a virtual
    // machine holds it: the disk's lock over all its nodes or, for an image that our own
    // qemu-nbd serves (which holds QEMU's lock on it itself), that qemu-nbd's connection, made
    // once another of our programs has let the image go.
    struct WriteExclusion {
        std::optional<disk::DiskWriteLock> lock;
        std::optional<disk::NbdDevice::Hold> served;
    };

    // Takes the exclusion, and reads the volume again if the medium was written before it was
    // taken.
    void Exclude(WriteExclusion& exclusion) {
        if (!stack_->qemu()) {
            exclusion.lock.emplace(fd_.get(), medium_.native(), nodes_);
            ReadAgainIfWritten();
            return;
        }
        // A stack read again is a new connection: the one held is the one written through.
        ReadAgainIfWritten();
        exclusion.served.emplace(*stack_->qemu());
        if (Stamp() != stamp_) {
            exclusion.served.reset();
            ReadAgainIfWritten();
            exclusion.served.emplace(*stack_->qemu());
        }
    }

    // Makes a change that may be made, excluding other writers meanwhile, on the volume as the
    // medium holds it once they are excluded.
    template <typename Change> void Writing(Change&& change) {
        RequireWritable();
        WriteExclusion exclusion;
        Exclude(exclusion);
        struct WriteUnderWay {
            DiskVolume& volume;
            explicit WriteUnderWay(DiskVolume& writer) : volume(writer) { volume.writing_ = true; }
            ~WriteUnderWay() {
                volume.writing_ = false;
                volume.stamp_ = volume.Stamp();
            }
        } underWay(*this);
        change();
        // A write kept back until the next flush would change the image file after its state
        // is taken here, which would then look like another program's write.
        if (stack_->qemu())
            stack_->qemu()->Send();
        KeepSoundness();
    }

    // A failure of a write, in the words of the replacing writer.
    template <typename Write> static void AsWriteError(const std::string& shown, Write&& write) {
        try {
            write();
        } catch (const FileWriteError&) {
            throw;
        } catch (const PlatformError& error) {
            throw FileWriteError(shown, error.what());
        }
    }

    // Frees what a killed write left in flight on this volume. A volume that cannot be written
    // now keeps the record for a later run; reads go on meanwhile.
    void FinishLeftWrite() {
        const std::optional<disk::InFlightRecord> record = journal_->Read();
        if (!record)
            return;
        try {
            Writing([&] { fat().FinishInFlight(*record); });
            journal_->End();
        } catch (const PlatformError&) {
        }
    }

    fs::path medium_;
    std::size_t drive_; // which of its disk's FAT drives, in letter order
    UniqueFd fd_;
    std::string notWritable_;
    std::unique_ptr<disk::DiskStack> stack_;
    std::unique_ptr<PrefixJournal> journal_;
    std::unique_ptr<SoundnessRecord> soundness_;
    std::vector<disk::DiskNode> nodes_;
    disk::MountCheck mounts_;
    disk::WrittenStamp stamp_;
    bool writing_ = false;
};

long DiskSource::Read(std::span<char> buffer) {
    if (!data_) {
        try {
            data_ = volume_.fat().ReadFile(path_, entry_.size);
        } catch (const PlatformError&) {
            errno = EIO;
            return -1;
        }
    }
    const std::size_t count = std::min(buffer.size(), data_->size() - offset_);
    std::memcpy(buffer.data(), data_->data() + offset_, count);
    offset_ += count;
    return static_cast<long>(count);
}

// Checks now what can be checked before a restore puts anything in place: the file is there,
// the volume may be written, and the new content finds room.
class DiskStagedReplacement : public StagedReplacement {
  public:
    DiskStagedReplacement(DiskVolume& volume, const LocatedPath& path,
                          std::span<const std::uint8_t> data, int attributes)
        : volume_(volume), shown_(path.given), data_(data.begin(), data.end()),
          attributes_(static_cast<std::uint8_t>(attributes & ~faDirectory)) {
        const std::string onVolume = PathOnVolume(path);
        const std::optional<DirectoryEntry> entry =
            !DiskVolume::IsRoot(onVolume) ? volume.fat().Find(onVolume) : std::nullopt;
        if (!entry || entry->isDirectory())
            throw FileWriteError(shown_, base::ErrorText(entry ? EISDIR : ENOENT));
        path_ = onVolume;
        DiskVolume::AsWriteError(shown_, [&] {
            volume.RequireWritable();
            volume.fat().RequireSound();
            const std::uint64_t cluster = volume.fat().boot().clusterBytes();
            if (volume.fat().FreeBytes() < (data_.size() + cluster - 1) / cluster * cluster)
                throw PlatformError(volume.medium_.native() + ": the disk is full");
        });
    }

    void Commit() override {
        DiskVolume::AsWriteError(shown_, [&] {
            volume_.Writing([&] {
                volume_.fat().ReplaceContent(path_, data_, Now(), attributes_, *volume_.journal_);
            });
        });
    }

  private:
    DiskVolume& volume_;
    std::string shown_;
    std::string path_;
    std::vector<std::uint8_t> data_;
    std::uint8_t attributes_;
};

std::unique_ptr<StagedReplacement> DiskVolume::StageReplacement(const LocatedPath& path,
                                                                std::span<const std::uint8_t> data,
                                                                int attributes) {
    return std::make_unique<DiskStagedReplacement>(*this, path, data, attributes);
}

} // namespace

std::unique_ptr<Volume> MakeDiskVolume(const fs::path& medium, std::size_t drive, char letter) {
    return std::make_unique<DiskVolume>(medium, drive, letter);
}

} // namespace platform

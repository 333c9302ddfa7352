#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileAttributes.h"
#include "platform/error/FileReadError.h"
#include "platform/error/FileWriteError.h"
#include "platform/host/HostWriter.h"
#include "platform/winpath/WindowsLocation.h"

// A drive is a volume: everything the program does to a drive's files is an operation of the
// volume that the drive letter leads to: a directory of the host (HostVolume), or a FAT file
// system in a disk image or on a block device (DiskVolume). Paths given to a volume
// are Windows paths on its drive, taken apart once (Locate) and kept with the text the program
// wrote, which messages show; a volume never hands out a host path, so that its callers cannot
// reach a drive's files except through it.

namespace platform {

// DOS file attributes, with their Windows values, as the platform and the run-time library name
// them.
using base::faAnyFile;
using base::faArchive;
using base::faDirectory;
using base::faHidden;
using base::faReadOnly;
using base::faSysFile;
using base::faVolumeID;
using base::FileAttribute;

struct ReplaceOptions {
    IfMissing ifMissing = IfMissing::Refuse;
};

// What a volume knows of an existing file or directory, links followed.
struct VolumeEntryStatus {
    bool isDirectory = false;
    std::uint64_t size = 0;
    // A FIFO, device or socket of a host directory: neither a file nor a directory.
    bool isSpecial = false;
};

// The entries of one directory of a volume, read as asked. Names come in the volume's order.
class DirectoryListing {
  public:
    virtual ~DirectoryListing() = default;

    struct Listed {
        std::string_view name; // valid until the next call
        bool knownDirectory;   // the volume knows without a look that it is a directory
    };
    // The next entry, or nothing at the end.
    virtual std::optional<Listed> Next() = 0;
    // The status of an entry of this directory ("." and ".." included); nothing for a name that
    // leads to nothing (a link that points at nothing or at itself).
    virtual std::optional<VolumeEntryStatus> Status(std::string_view name) = 0;
    // The DOS attributes of the entry whose status was read last, by its name.
    virtual int Attributes(std::string_view name) = 0;
};

// Who a volume is, as the kept originals tell installations apart: the same drive letter may
// lead to another volume tomorrow.
struct VolumeIdentity {
    // For people: "/mnt/win98 on FAT volume 1A2B-3C4D", "/home/me/win98.img, FAT volume 1A2B-3C4D".
    std::string description;
    // A short name of the volume's place: the root directory's name, the image file's name.
    std::string name;
};

// A replacement made ready and put in place later, so that several files can be replaced all or
// nothing: what can fail is done when it is made ready.
class StagedReplacement {
  public:
    virtual ~StagedReplacement() = default;
    // Puts the new content in place; throws FileWriteError when that fails.
    virtual void Commit() = 0;
};

// A file of a volume opened to be copied: the file that was measured is the one that is read.
class SourceFile {
  public:
    virtual ~SourceFile() = default;

    virtual std::uint64_t Size() const = 0;
    virtual int Attributes() const = 0;
    // Reads the next bytes into buffer: their count, 0 at the end, -1 with errno on failure.
    virtual long Read(std::span<char> buffer) = 0;
};

// What a copy's caller learns and decides on the way: `copied` sees every byte read from the
// source, in order, so that the source is read once for its copy and its digest; `beforeReplace`
// runs when the copy is whole and ready, just before it takes the target's place, and false from
// it leaves the target as it was. Either may be empty.
struct CopyObserver {
    std::function<void(std::span<const char>)> copied;
    std::function<bool()> beforeReplace;
};

// An existing file or directory of a volume, found once, so that the steps of one operation on
// it (its attributes, its stored name, a copy over it) act on what was found without looking for
// it again. Each step behaves as the volume's operation of the same name on the path it was found
// by, at the moment the step is taken.
class VolumeFile {
  public:
    virtual ~VolumeFile() = default;
    virtual int Attributes() = 0;
    virtual bool SetAttributes(int attributes) = 0;
    virtual std::optional<std::string> StoredPath() = 0;
    virtual std::vector<std::uint8_t> ReadSmallFile(std::size_t maxBytes) = 0;
    // CopyInto over it, where it exists (fail-if-exists is never set).
    virtual bool CopyInto(SourceFile& source, SizeWindow accepted,
                          const CopyObserver& observer) = 0;
};

class Volume {
  public:
    virtual ~Volume() = default;
    // The existing file or directory that the path names, found once; nothing when it names
    // nothing. A volume that has no cheaper way finds it again at each step, by its path.
    virtual std::unique_ptr<VolumeFile> Find(const LocatedPath& path);

    // The status of what the path names, links followed; nothing when it names nothing.
    virtual std::optional<VolumeEntryStatus> Status(const LocatedPath& path) = 0;
    // As FileGetAttr and FileSetAttr.
    virtual int Attributes(const LocatedPath& path) = 0;
    virtual bool SetAttributes(const LocatedPath& path, int attributes) = 0;
    // The entries of a directory; nothing when it cannot be read.
    virtual std::unique_ptr<DirectoryListing> List(const LocatedPath& directory) = 0;
    // As ReadSmallFile and ReplaceFile.
    virtual std::vector<std::uint8_t> ReadSmallFile(const LocatedPath& path,
                                                    std::size_t maxBytes) = 0;
    virtual void ReplaceFile(const LocatedPath& path, std::span<const std::uint8_t> data,
                             ReplaceOptions options) = 0;
    // A regular file opened for a copy; nothing when it cannot be.
    virtual std::unique_ptr<SourceFile> OpenSource(const LocatedPath& path) = 0;
    // The copy of CopyFile onto a path of this volume, from a source of any volume (a source of
    // this volume may be the target itself, which is refused). The observer sees the bytes
    // copied and has the last word before the copy takes the target's place.
    virtual bool CopyInto(SourceFile& source, const LocatedPath& target, bool failIfExists,
                          SizeWindow accepted, const CopyObserver& observer) = 0;
    // The bytes free for this process's writes; nothing when the volume cannot tell.
    virtual std::optional<std::uint64_t> FreeBytes() = 0;
    // Why a write to the volume would be refused now (a medium that cannot be written, one that
    // a virtual machine holds or the host has mounted, a file system that is not sound), in the
    // words the refused write would raise; nothing when writes may be made. Writes nothing.
    virtual std::optional<std::string> WriteRefusal() = 0;
    // Why what the volume's files read cannot be trusted: a file system that is not sound, in the
    // words a refused write would raise; nothing when it is sound, as a host directory always is.
    // A volume that may not be written (a CD, a write-protected card) may still be sound.
    virtual std::optional<std::string> Unsoundness() = 0;
    // The path of an existing file or directory from the root, each name as the volume stores it
    // ("WINDOWS\Logow.sys" for "c:\windows\LOGOW.SYS"); nothing when it names nothing. The root
    // is "".
    virtual std::optional<std::string> StoredPath(const LocatedPath& path) = 0;
    // The name the drive list shows: a FAT volume's label, a host directory's own name.
    virtual std::string Label() = 0;
    // Who the volume is; nothing when it cannot be told (its root cannot be opened).
    virtual std::optional<VolumeIdentity> Identity() = 0;
    // Makes ready the replacement of the existing regular file at a path by `data`, with the DOS
    // attributes given whatever the file's own. Throws FileWriteError when it cannot.
    virtual std::unique_ptr<StagedReplacement> StageReplacement(const LocatedPath& path,
                                                                std::span<const std::uint8_t> data,
                                                                int attributes) = 0;
};

} // namespace platform

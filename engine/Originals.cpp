#include "engine/Originals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <system_error>

#include "base/AsciiFold.h"
#include "base/ErrorText.h"
#include "base/Sha256.h"
#include "engine/InstallationIdentity.h"
#include "platform/error/PlatformError.h"
#include "platform/host/AtomicFile.h"
#include "platform/host/HostFolder.h"
#include "platform/host/UniqueFd.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/Runtime.h"
#include "platform/rtl/SmallFile.h"
#include "platform/volume/DriveVolumes.h"

namespace fs = std::filesystem;

using platform::AtomicFile;
using platform::CopyObserver;
using platform::DirectoryListing;
using platform::faArchive;
using platform::FileExists;
using platform::FileReadError;
using platform::FileWriteError;
using platform::FullWindowsPath;
using platform::HostEntryStatus;
using platform::HostFolder;
using platform::MachinePrefix;
using platform::OnItsVolume;
using platform::PlatformError;
using platform::ReadOpenRegularFile;
using platform::ReadSmallFile;
using platform::SizeWindow;
using platform::SourceFile;
using platform::StagedReplacement;
using platform::StatusOfOpenFile;
using platform::StrIComp;
using platform::UniqueFd;
using platform::Volume;
using platform::VolumeEntryStatus;
using platform::VolumeFile;
using platform::VolumePath;
using platform::WindowsLocation;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* JournalName = "pending-restore";
constexpr std::string_view JournalHeader = "ZORVELIN RESTORE";

// The records beside the copies are a line or two; a logo is 129,078 bytes. Nothing much larger
// is read whole.
constexpr std::uint64_t RecordLimit = 64 * 1024;
constexpr std::uint64_t LogoReadLimit = 16 * 1024 * 1024;

std::function<void(OriginalsStep)> stepHook;

void Reached(OriginalsStep step) {
    if (stepHook)
        stepHook(step);
}

// The whole of an open regular file of at most `limit` bytes, by the platform's one reader;
// nothing for a FIFO, a device, a directory or a larger file, which are never read.
std::optional<Bytes> ReadRegular(int fd, std::uint64_t limit) {
    try {
        return ReadOpenRegularFile(fd, {}, static_cast<std::size_t>(limit));
    } catch (const FileReadError&) {
        return std::nullopt;
    }
}

// What a file holds, as the records keep it: "<size> <SHA-256>".
std::string ContentOf(std::span<const std::uint8_t> bytes) {
    return std::to_string(bytes.size()) + " " + base::Sha256Hex(bytes);
}

using Create = HostFolder::Create;

// A directory below the prefix, reached one component at a time without following a link, so
// that nothing planted under originals/ can lead a read or a write elsewhere. With Create, the
// missing components are made.
HostFolder OpenPrefixDirectory(const fs::path& relative, Create create) {
    return HostFolder::Open(MachinePrefix()).Below(relative, create);
}

std::optional<Bytes> ReadEntry(const HostFolder& directory, const std::string& name,
                               std::uint64_t limit) {
    const UniqueFd fd = directory.OpenForReading(name);
    return fd ? ReadRegular(fd.get(), limit) : std::nullopt;
}

std::string TextOf(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool WriteEntry(const HostFolder& directory, const std::string& name, std::string_view text,
                AtomicFile::Replace mode,
                AtomicFile::Durability durability = AtomicFile::Durability::Flushed) {
    AtomicFile file(directory.PathOf(name));
    return file.Write(text) && file.Commit(mode, durability);
}

// The directory of an installation's kept copies, with the record of who the installation is.
HostFolder OpenInstallationDirectory(const HostFolder& originals,
                                     const Installation& installation) {
    HostFolder directory = originals.Below(installation.key, Create::Yes);
    if (directory && !directory.StatusOf("installation", HostFolder::Links::NotFollowed) &&
        !WriteEntry(directory, "installation", installation.identity + "\n",
                    AtomicFile::Replace::IfAbsent))
        return {};
    return directory;
}

// Copies that an earlier version kept by drive letter (originals/c/WINDOWS/LOGOW.SYS) become the
// copies of the installation that the letter leads to now, when it has none of its own: that is
// the installation they came from unless the drive was re-pointed before this version first ran.
// Otherwise they stay where they are, never lost.
void AdoptFormerCopies(char driveLetter, const Installation& installation) {
    const HostFolder originals = OpenPrefixDirectory("originals", Create::No);
    const std::string former(1, base::AsciiLower(driveLetter));
    const std::optional<HostEntryStatus> status =
        originals ? originals.StatusOf(former, HostFolder::Links::NotFollowed) : std::nullopt;
    if (!status || status->kind != HostEntryStatus::Kind::Directory)
        return;
    const HostFolder own = OpenInstallationDirectory(originals, installation);
    if (own)
        originals.MoveInto(former, own, "files");
}

// Where the kept copy of a file on a drive lies.
struct KeptPlace {
    std::string windowsPath; // in full
    Installation installation;
    fs::path directory; // the copy's directory, from the prefix
    std::string name;   // the copy's name
};

// The path of a file below its drive's root, each name as the volume stores it, so that the
// same file has the one copy whatever case its path is written in. The names of a logo file or
// directory that no longer exist follow as given, so that their kept copies are still found; the
// second member counts them. A file that the caller has found already tells its own.
std::optional<std::pair<fs::path, std::size_t>> StoredBelowRoot(const VolumePath& file,
                                                                VolumeFile* found) {
    WindowsLocation existing = file.path.location;
    std::vector<std::string> missing;
    std::optional<std::string> stored =
        found ? found->StoredPath() : file.volume.StoredPath(platform::LocatedAt(existing));
    while (!stored) {
        if (existing.names.empty())
            return std::nullopt;
        missing.insert(missing.begin(), std::move(existing.names.back()));
        existing.names.pop_back();
        stored = file.volume.StoredPath(platform::LocatedAt(existing));
    }
    fs::path path;
    std::size_t start = 0;
    while (start < stored->size()) {
        const std::size_t end = std::min(stored->find('\\', start), stored->size());
        path /= stored->substr(start, end - start);
        start = end + 1;
    }
    for (const std::string& name : missing)
        path /= name;
    if (path.empty() || std::any_of(path.begin(), path.end(), [](const fs::path& name) {
            return name.empty() || name == "." || name == "..";
        }))
        return std::nullopt;
    return std::pair{std::move(path), missing.size()};
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StrIComp(a, b) == 0;
}

// The entry of a prefix directory whose name is `name` without regard to case (a record, whose
// name holds a ':', never is one); the name as given when none is.
std::string KeptNameLike(const fs::path& directory, const std::string& name) {
    for (const std::string& candidate : OpenPrefixDirectory(directory, Create::No).Names()) {
        if (candidate.find(':') == std::string::npos && SameIgnoringCase(candidate, name))
            return candidate;
    }
    return name;
}

// Whether a kept place may adopt the copies kept by drive letter: the processes that keep and
// restore do; a report of the machine only reads, and looks there itself.
enum class Adopt { Yes, No };

std::optional<KeptPlace> KeptPlaceOf(const VolumePath& file, Adopt adopt = Adopt::Yes,
                                     VolumeFile* found = nullptr) {
    const std::string full = platform::ToText(file.path.location);
    const auto below = StoredBelowRoot(file, found);
    std::optional<Installation> installation = below ? InstallationOf(file.volume) : std::nullopt;
    if (!installation)
        return std::nullopt;
    fs::path directory = fs::path("originals") / installation->key / "files";
    if (adopt == Adopt::Yes) {
        AdoptFormerCopies(full[0], *installation);
    } else if (!OpenPrefixDirectory(directory, Create::No)) {
        const char former[] = {base::AsciiLower(full[0]), '\0'};
        directory = fs::path("originals") / former;
    }
    // Names that are gone from the drive are found among the kept ones without regard to case.
    const std::vector<fs::path> names(below->first.begin(), below->first.end());
    const std::size_t firstMissing = names.size() - below->second;
    for (std::size_t i = 0; i < names.size(); ++i)
        directory /= i < firstMissing ? names[i].native() : KeptNameLike(directory, names[i]);
    std::string name = directory.filename().native();
    return KeptPlace{full, std::move(*installation), directory.parent_path(), std::move(name)};
}

std::optional<KeptPlace> KeptPlaceOf(std::string_view windowsPath, Adopt adopt = Adopt::Yes) {
    const std::optional<VolumePath> file = OnItsVolume(windowsPath);
    return file ? KeptPlaceOf(*file, adopt) : std::nullopt;
}

// The whole of a file on a drive of at most the size that is read of a logo; nothing when it
// cannot be read.
std::optional<Bytes> ReadDriveFile(std::string_view windowsPath) {
    try {
        return ReadSmallFile(windowsPath, LogoReadLimit);
    } catch (const FileReadError&) {
        return std::nullopt;
    }
}

std::string AttributesName(const KeptPlace& place) {
    return place.name + ":attributes";
}
std::string InstalledName(const KeptPlace& place) {
    return place.name + ":installed";
}

std::string AttributesText(int attributes) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x\n", static_cast<unsigned>(attributes));
    return text;
}

// The attributes kept beside a copy; a copy without them was an ordinary file.
int ReadAttributes(const HostFolder& directory, const KeptPlace& place) {
    unsigned attributes = 0;
    const std::string text = TextOf(ReadEntry(directory, AttributesName(place), RecordLimit));
    return std::sscanf(text.c_str(), "0x%x", &attributes) == 1 ? static_cast<int>(attributes)
                                                               : faArchive;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// A copy that another process keeps at the same moment is as good as this one's.
bool WriteCopy(const HostFolder& directory, const std::string& name, const Bytes& content) {
    AtomicFile file(directory.PathOf(name));
    return (file.Write({reinterpret_cast<const char*>(content.data()), content.size()}) &&
            file.Commit(AtomicFile::Replace::IfAbsent)) ||
           file.error() == EEXIST;
}

// A line of the record of what the program put into a logo file: "<size> <SHA-256>", then the
// Windows path of the candidate it came from, when it came from one.
std::string RecordLine(const std::string& content, std::string_view source) {
    const bool named = !source.empty() && source.find_first_of("\r\n") == std::string_view::npos;
    return named ? content + " " + std::string(source) : content;
}

// The content that a line of the record names, without the candidate's path.
std::string_view RecordedContent(std::string_view line) {
    const std::size_t sizeEnd = line.find(' ');
    const std::size_t digestEnd =
        sizeEnd == std::string_view::npos ? sizeEnd : line.find(' ', sizeEnd + 1);
    return line.substr(0, digestEnd);
}

std::vector<std::string> ReadRecord(const HostFolder& directory, const KeptPlace& place) {
    return Lines(TextOf(ReadEntry(directory, InstalledName(place), RecordLimit)));
}

// The record of what the program put into a logo file, in the directory of its kept copy: the
// content installed before and the content now on its way, one a line. The record is advisory:
// one that a crash of the machine loses only makes a later restore refuse, so it is not flushed.
bool RecordContent(const HostFolder& directory, const KeptPlace& place, const std::string& content,
                   std::string_view source) {
    const std::vector<std::string> before = ReadRecord(directory, place);
    std::string record;
    if (!before.empty() && RecordedContent(before.back()) != content)
        record = before.back() + "\n";
    record += RecordLine(content, source) + "\n";
    return WriteEntry(directory, InstalledName(place), record, AtomicFile::Replace::Always,
                      AtomicFile::Durability::Advisory);
}

// Bytes made ready to replace the file at a Windows path, on that file's own volume.
std::unique_ptr<StagedReplacement> Stage(std::span<const std::uint8_t> bytes,
                                         const std::string& target, int attributes) {
    const std::optional<VolumePath> file = OnItsVolume(target);
    if (!file)
        throw FileWriteError(target, base::ErrorText(ENOENT));
    return file->volume.StageReplacement(file->path, bytes, attributes);
}

// One original on its way back: the copy's bytes and attributes, and its logo file.
struct Restoration {
    KeptPlace place;
    Bytes copy;
    int attributes = faArchive;
};

constexpr const char* NothingKept = "no original of it is kept";

[[noreturn]] void Refuse(std::string_view windowsPath, const std::string& reason) {
    throw PlatformError("Could not restore " + std::string(windowsPath) + ": " + reason);
}

// A drive whose root holds nothing is a mount point whose installation is not mounted.
bool IsEmptyRoot(Volume& volume, const WindowsLocation& root) {
    const std::unique_ptr<DirectoryListing> listing = volume.List(platform::LocatedAt(root));
    if (!listing)
        return false;
    while (const std::optional<DirectoryListing::Listed> entry = listing->Next()) {
        if (entry->name != "." && entry->name != "..")
            return false;
    }
    return true;
}

// The drive of a logo file that restore may write: mapped, and with its installation mounted.
// Whether anything is kept cannot be told of a drive that is not there, so this holds for every
// slot asked for.
void CheckDrive(std::string_view windowsPath) {
    const std::optional<std::string> full = FullWindowsPath(windowsPath);
    const std::string drive = full ? full->substr(0, 2) : std::string(windowsPath);
    Volume* volume = full ? platform::VolumeOf((*full)[0]) : nullptr;
    const WindowsLocation root{full ? (*full)[0] : 'Z', {}};
    const std::optional<VolumeEntryStatus> status =
        volume ? volume->Status(platform::LocatedAt(root)) : std::nullopt;
    if (!status || !status->isDirectory)
        Refuse(windowsPath, "drive " + drive + " is not mapped");
    if (IsEmptyRoot(*volume, root))
        Refuse(windowsPath,
               "drive " + drive + " is an empty directory (is the installation " + "mounted?)");
}

// A logo file that restore may replace: in a directory that exists, and there. Restore never
// creates a logo file.
void CheckTarget(std::string_view windowsPath) {
    const std::optional<VolumePath> located = OnItsVolume(windowsPath);
    if (!located)
        Refuse(windowsPath, NothingKept);
    const VolumePath& file = *located;
    const std::string& shown = file.path.given;
    WindowsLocation directory = file.path.location;
    if (!directory.names.empty())
        directory.names.pop_back();
    const std::optional<VolumeEntryStatus> directoryStatus =
        file.volume.Status(platform::LocatedAt(directory));
    if (!directoryStatus || !directoryStatus->isDirectory)
        Refuse(shown, "its directory does not exist");
    const std::optional<VolumeEntryStatus> status = file.volume.Status(file.path);
    if (!status)
        Refuse(shown, "the logo file is missing, and restore never creates one");
    if (status->isDirectory)
        Refuse(shown, "it is not a file");
}

// Reads a kept copy that restore may put back: a regular file inside the prefix of a size that
// the logo files have.
Bytes ReadKeptCopy(const HostFolder& directory, const KeptPlace& place, SizeWindow keptSizes) {
    const std::string shown = (MachinePrefix() / place.directory / place.name).native();
    const UniqueFd fd = directory.OpenForReading(place.name);
    if (!fd && errno == ENOENT)
        Refuse(place.windowsPath, NothingKept);
    if (!fd && errno == ELOOP)
        Refuse(place.windowsPath, "the kept copy " + shown + " is a link, not a copy");
    if (!fd)
        Refuse(place.windowsPath, shown + ": " + base::ErrorText(errno));
    const std::optional<HostEntryStatus> status = StatusOfOpenFile(fd.get());
    if (!status || status->kind != HostEntryStatus::Kind::Regular)
        Refuse(place.windowsPath, "the kept copy " + shown + " is not a regular file");
    const std::optional<Bytes> copy = ReadRegular(fd.get(), keptSizes.Max);
    if (!copy || !keptSizes.Contains(copy->size()))
        Refuse(place.windowsPath, "the kept copy " + shown + " is " +
                                      std::to_string(copy ? copy->size() : status->size) +
                                      " bytes long, which no logo file is");
    return *copy;
}

// The logo file still holds what the program last installed there (or already the original).
// Without a record, the copy was kept by an earlier version, which recorded nothing.
void CheckStillInstalled(const HostFolder& directory, const Restoration& restoration) {
    const std::vector<std::string> recorded = ReadRecord(directory, restoration.place);
    if (recorded.empty())
        return;
    const std::optional<Bytes> current = ReadDriveFile(restoration.place.windowsPath);
    const std::string content = current ? ContentOf(*current) : std::string();
    if (current && (content == ContentOf(restoration.copy) ||
                    std::any_of(recorded.begin(), recorded.end(), [&](const std::string& line) {
                        return RecordedContent(line) == content;
                    })))
        return;
    Refuse(restoration.place.windowsPath,
           "it no longer holds the logo that Zorvelin installed there, so it is left as it is");
}

Restoration Prepare(std::string_view windowsPath, SizeWindow keptSizes) {
    std::optional<KeptPlace> place = KeptPlaceOf(windowsPath);
    if (!place)
        Refuse(windowsPath, NothingKept);
    const HostFolder directory = OpenPrefixDirectory(place->directory, Create::No);
    const int error = errno;
    if (!directory && error == ENOENT)
        Refuse(windowsPath, NothingKept);
    const std::string shown = (MachinePrefix() / place->directory).native();
    if (!directory && (error == ENOTDIR || error == ELOOP))
        Refuse(windowsPath,
               "a link or a file lies in " + shown + ", where a directory of kept copies belongs");
    if (!directory)
        Refuse(windowsPath, shown + ": " + base::ErrorText(error));
    Restoration restoration{std::move(*place), {}, faArchive};
    restoration.copy = ReadKeptCopy(directory, restoration.place, keptSizes);
    restoration.attributes = ReadAttributes(directory, restoration.place);
    CheckStillInstalled(directory, restoration);
    return restoration;
}

// The record of a restore under way: a line "<installation key> <attributes> <size> <SHA-256>
// <logo file>" for each original, so that the next run can put each copy back onto the
// installation it belongs to, and only the very bytes that this restore checked.
std::string JournalText(const std::vector<Restoration>& restorations) {
    std::string text = std::string(JournalHeader) + "\n";
    for (const Restoration& restoration : restorations) {
        char attributes[16];
        std::snprintf(attributes, sizeof attributes, "0x%x",
                      static_cast<unsigned>(restoration.attributes));
        text += restoration.place.installation.key + " " + attributes + " " +
                ContentOf(restoration.copy) + " " + restoration.place.windowsPath + "\n";
    }
    return text;
}

struct JournalEntry {
    std::string key;
    int attributes = faArchive;
    std::string content;
    std::string windowsPath;
};

std::optional<std::vector<JournalEntry>> ParseJournal(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    if (lines.empty() || lines.front() != JournalHeader)
        return std::nullopt;
    std::vector<JournalEntry> entries;
    for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
        std::istringstream fields(*line);
        JournalEntry entry;
        std::string attributes;
        std::string size;
        std::string digest;
        if (!(fields >> entry.key >> attributes >> size >> digest) || fields.get() != ' ' ||
            !std::getline(fields, entry.windowsPath))
            return std::nullopt;
        entry.attributes = static_cast<int>(std::strtoul(attributes.c_str(), nullptr, 16));
        entry.content = size + " " + digest;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Stages the copy that a journal entry names, provided the drive still holds the installation
// it belongs to and the copy is the one the restore checked.
std::unique_ptr<StagedReplacement> StageEntry(const JournalEntry& entry) {
    const std::optional<KeptPlace> place = KeptPlaceOf(entry.windowsPath);
    if (!place || place->installation.key != entry.key || !FileExists(place->windowsPath))
        return nullptr;
    const HostFolder directory = OpenPrefixDirectory(place->directory, Create::No);
    const std::optional<Bytes> copy =
        directory ? ReadEntry(directory, place->name, LogoReadLimit) : std::nullopt;
    if (!copy || ContentOf(*copy) != entry.content)
        return nullptr;
    return Stage(*copy, place->windowsPath, entry.attributes);
}

// Opens the directory of the kept copy of the file at a place, keeping a copy of that file there
// first, with the DOS attributes given (the file's own before any change), unless a copy is kept
// already. The attributes and then the copy are each written in one step. Nothing when no copy
// is kept, now or from before.
HostFolder KeepOriginalAt(const KeptPlace& place, int attributes, VolumeFile& logoFile) {
    const HostFolder originals = OpenPrefixDirectory("originals", Create::Yes);
    const HostFolder installation =
        originals ? OpenInstallationDirectory(originals, place.installation) : HostFolder();
    const fs::path below =
        place.directory.lexically_relative(fs::path("originals") / place.installation.key);
    HostFolder directory = installation.Below(below, Create::Yes);
    if (!directory)
        return {};
    if (const std::optional<HostEntryStatus> status =
            directory.StatusOf(place.name, HostFolder::Links::NotFollowed)) {
        if (status->kind == HostEntryStatus::Kind::Regular)
            return directory;
        // A link, a FIFO or a device in the copy's place is no copy: it goes, unfollowed.
        if (status->kind == HostEntryStatus::Kind::Directory || !directory.Remove(place.name))
            return {};
    }
    std::optional<Bytes> original;
    try {
        original = logoFile.ReadSmallFile(LogoReadLimit);
    } catch (const FileReadError&) {
        return {};
    }
    // The attributes go first: a copy without them never exists, and a process that dies between
    // the two leaves no copy, so the next run keeps both again.
    if (!WriteEntry(directory, AttributesName(place), AttributesText(attributes),
                    AtomicFile::Replace::Always) ||
        !WriteCopy(directory, place.name, *original))
        return {};
    Reached(OriginalsStep::CopyKept);
    return directory;
}

} // namespace

std::optional<fs::path> OriginalCopyOf(std::string_view windowsPath) {
    const std::optional<KeptPlace> place = KeptPlaceOf(windowsPath);
    if (!place)
        return std::nullopt;
    return MachinePrefix() / place->directory / place->name;
}

bool HasKeptOriginal(std::string_view windowsPath) {
    const std::optional<KeptPlace> place = KeptPlaceOf(windowsPath);
    if (!place)
        return false;
    const HostFolder directory = OpenPrefixDirectory(place->directory, Create::No);
    if (!directory)
        return errno != ENOENT;
    // Links followed: one that points at nothing is no copy; any other entry is refused later.
    return directory.StatusOf(place->name, HostFolder::Links::Followed) || errno != ENOENT;
}

bool InstallLogoFile(VolumeFile& logoFile, const VolumePath& logo, int attributes,
                     std::string_view source, SizeWindow accepted) {
    const std::optional<KeptPlace> place = KeptPlaceOf(logo, Adopt::Yes, &logoFile);
    const HostFolder directory =
        place ? KeepOriginalAt(*place, attributes, logoFile) : HostFolder();
    const std::optional<VolumePath> from = directory ? OnItsVolume(source) : std::nullopt;
    const std::unique_ptr<SourceFile> input = from ? from->volume.OpenSource(from->path) : nullptr;
    if (!input || !accepted.Contains(input->Size()))
        return false;
    // The candidate is read once: its digest is taken from the very bytes that are copied.
    base::Sha256 digest;
    std::uint64_t size = 0;
    const CopyObserver observer{
        [&](std::span<const char> bytes) {
            digest.Add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            size += bytes.size();
        },
        [&] {
            return RecordContent(directory, *place, std::to_string(size) + " " + digest.HexDigest(),
                                 source);
        }};
    return logoFile.CopyInto(*input, accepted, observer);
}

void ReplaceLogoFile(std::string_view windowsPath, std::span<const std::uint8_t> bytes) {
    const auto fail = [&](const std::string& reason) {
        throw FileWriteError(std::string(windowsPath), reason);
    };
    // The logo file is located and found once: its original, its record and its new content
    // concern the one file.
    const std::optional<VolumePath> logo = OnItsVolume(windowsPath);
    const std::unique_ptr<VolumeFile> logoFile = logo ? logo->volume.Find(logo->path) : nullptr;
    const int attributes = logoFile ? logoFile->Attributes() : -1;
    const std::optional<KeptPlace> place =
        attributes < 0 ? std::nullopt : KeptPlaceOf(*logo, Adopt::Yes, logoFile.get());
    const HostFolder directory =
        place ? KeepOriginalAt(*place, attributes, *logoFile) : HostFolder();
    if (!directory)
        fail("its original cannot be kept in " + (MachinePrefix() / "originals").native());
    if (!RecordContent(directory, *place, ContentOf(bytes), {}))
        fail("what it holds cannot be recorded in " + (MachinePrefix() / "originals").native());
    logo->volume.ReplaceFile(logo->path, bytes, {});
}

std::vector<std::string> RestoreOriginals(const std::vector<std::string>& windowsPaths,
                                          SizeWindow keptSizes) {
    for (const std::string& path : windowsPaths)
        CheckDrive(path);
    // A slot of which nothing is kept is left alone, whether its logo file is there or not (a
    // stock Windows 98 has no Logo.sys); the refusals concern the slots that would be restored.
    std::vector<std::string> nothingKept;
    std::vector<std::string> kept;
    for (const std::string& path : windowsPaths)
        (HasKeptOriginal(path) ? kept : nothingKept).push_back(path);
    for (const std::string& path : kept)
        CheckTarget(path);
    std::vector<Restoration> restorations;
    for (const std::string& path : kept)
        restorations.push_back(Prepare(path, keptSizes));
    if (restorations.empty())
        return nothingKept;

    std::vector<std::unique_ptr<StagedReplacement>> staged;
    for (const Restoration& restoration : restorations) {
        try {
            staged.push_back(
                Stage(restoration.copy, restoration.place.windowsPath, restoration.attributes));
        } catch (const FileWriteError& error) {
            Refuse(restoration.place.windowsPath, error.reason());
        }
    }
    Reached(OriginalsStep::RestoreStaged);

    const HostFolder originals = OpenPrefixDirectory("originals", Create::No);
    if (!originals ||
        !WriteEntry(originals, JournalName, JournalText(restorations), AtomicFile::Replace::Always))
        Refuse(restorations.front().place.windowsPath,
               "the restore cannot be recorded in " + (MachinePrefix() / "originals").native());
    for (std::size_t i = 0; i < staged.size(); ++i) {
        // A failure now leaves the record, from which the next run puts the rest in place.
        try {
            staged[i]->Commit();
        } catch (const FileWriteError& error) {
            Refuse(restorations[i].place.windowsPath, error.reason());
        }
        if (i == 0)
            Reached(OriginalsStep::RestorePartlyDone);
    }
    originals.Remove(JournalName);
    return nothingKept;
}

void CompletePendingRestore() {
    const HostFolder originals = OpenPrefixDirectory("originals", Create::No);
    const std::optional<Bytes> journal =
        originals ? ReadEntry(originals, JournalName, RecordLimit) : std::nullopt;
    const std::optional<std::vector<JournalEntry>> entries =
        journal ? ParseJournal(TextOf(journal)) : std::nullopt;
    if (!entries)
        return;
    // What cannot be done now is left to a later run, as the record stands.
    try {
        std::vector<std::unique_ptr<StagedReplacement>> staged;
        for (const JournalEntry& entry : *entries) {
            staged.push_back(StageEntry(entry));
            if (!staged.back())
                return;
        }
        for (const std::unique_ptr<StagedReplacement>& copy : staged)
            copy->Commit();
    } catch (const PlatformError&) {
        return;
    }
    originals.Remove(JournalName);
}

LogoFileRecord DescribeLogoFile(std::string_view windowsPath) {
    LogoFileRecord record;
    const std::optional<Bytes> current = ReadDriveFile(windowsPath);
    const std::optional<KeptPlace> place = KeptPlaceOf(windowsPath, Adopt::No);
    const HostFolder directory =
        place ? OpenPrefixDirectory(place->directory, Create::No) : HostFolder();
    const std::optional<Bytes> copy =
        directory ? ReadEntry(directory, place->name, LogoReadLimit) : std::nullopt;
    record.kept = copy.has_value();
    if (!current) {
        record.holds = LogoFileRecord::Holds::Nothing;
        return record;
    }
    const std::string content = ContentOf(*current);
    if (!copy) {
        record.holds = LogoFileRecord::Holds::OwnLogo;
        return record;
    }
    if (ContentOf(*copy) == content) {
        record.holds = LogoFileRecord::Holds::Original;
        return record;
    }
    record.holds = LogoFileRecord::Holds::SomeoneElses;
    const std::vector<std::string> recorded = ReadRecord(directory, *place);
    // Only the last line is what the program put there last; the line before is the content
    // installed before it, kept for a process that died on its way.
    if (!recorded.empty() && RecordedContent(recorded.back()) == content) {
        record.holds = LogoFileRecord::Holds::Installed;
        const std::string_view line = recorded.back();
        const std::size_t contentEnd = RecordedContent(line).size();
        if (contentEnd < line.size())
            record.installedFrom = line.substr(contentEnd + 1);
    }
    return record;
}

void SetOriginalsStepHook(std::function<void(OriginalsStep)> hook) {
    stepHook = std::move(hook);
}

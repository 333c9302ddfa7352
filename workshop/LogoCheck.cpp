#include "workshop/LogoCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include <sys/stat.h>

#include "base/ErrorText.h"
#include "engine/Zorvelin_Main.h"
#include "platform/machine/Paths.h"
#include "platform/volume/DriveVolumes.h"
#include "workshop/HostFile.h"
#include "workshop/UserPath.h"

namespace workshop {
namespace {

namespace fs = std::filesystem;

constexpr const char* NoWindowsName = "no Windows machine can hold its name";

FileVerdict Unreadable(std::string path, std::string error) {
    FileVerdict verdict;
    verdict.path = std::move(path);
    verdict.error = std::move(error);
    return verdict;
}

// The argument with a name after it, joined as the argument's own kind of path joins names.
std::string Joined(std::string_view directory, const std::string& name) {
    const char separator = IsWindowsPath(directory) ? '\\' : '/';
    std::string path(directory);
    if (!path.empty() && path.back() != '\\' && path.back() != '/' &&
        !(IsWindowsPath(path) && path.size() == 2))
        path += separator;
    return path + name;
}

// The names of a directory's files, in byte order. They are kept end to end in one buffer, a few
// bytes a name, since a directory may hold hundreds of thousands of files; each after its length,
// since a name on a disk image may hold a NUL, and nothing of a name may be lost.
class SortedFileNames {
  public:
    void Add(std::string_view name) {
        starts_.push_back(names_.size());
        const auto length = static_cast<std::uint32_t>(name.size());
        names_.append(reinterpret_cast<const char*>(&length), sizeof length);
        names_ += name;
    }

    void Sort() {
        std::sort(starts_.begin(), starts_.end(),
                  [this](std::size_t a, std::size_t b) { return Name(a) < Name(b); });
    }

    template <typename Visit> void ForEach(Visit visit) const {
        for (const std::size_t start : starts_)
            visit(std::string(Name(start)));
    }

  private:
    std::string_view Name(std::size_t start) const {
        std::uint32_t length = 0;
        std::memcpy(&length, names_.data() + start, sizeof length);
        return std::string_view(names_).substr(start + sizeof length, length);
    }

    std::string names_;
    std::vector<std::size_t> starts_;
};

// What the check learns of a file or directory, links followed, before it judges it.
struct Looked {
    bool isDirectory = false;
    std::uint64_t size = 0;
};

} // namespace

// Where the check finds what an argument names. Each error is the reason, in the words of the
// program's messages.
class ArgumentFiles {
  public:
    virtual ~ArgumentFiles() = default;
    virtual std::variant<Looked, std::string> Look(const std::string& path) const = 0;
    // The file's name as the disk holds it, whatever case the user typed it in.
    virtual std::string StoredName(const std::string& path) const = 0;
    // Adds the names of a directory's files (links followed; no directories) to `names`.
    virtual std::optional<std::string> ListFiles(const std::string& directory,
                                                 SortedFileNames& names) const = 0;
    // Throws ReadError.
    virtual std::vector<std::uint8_t> Read(const std::string& path) const = 0;
};

namespace {

// A host path, as it stands.
class HostFiles : public ArgumentFiles {
  public:
    std::variant<Looked, std::string> Look(const std::string& path) const override {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0)
            return base::ErrorReason(errno);
        return Looked{S_ISDIR(status.st_mode), static_cast<std::uint64_t>(status.st_size)};
    }

    std::string StoredName(const std::string& path) const override {
        return fs::path(path).filename().native();
    }

    std::optional<std::string> ListFiles(const std::string& directory,
                                         SortedFileNames& names) const override {
        try {
            for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
                std::error_code error;
                if (entry.is_regular_file(error))
                    names.Add(entry.path().filename().native());
            }
        } catch (const fs::filesystem_error& error) {
            return base::ErrorReason(error.code().value());
        }
        return std::nullopt;
    }

    std::vector<std::uint8_t> Read(const std::string& path) const override {
        return ReadHostFile(path, path);
    }
};

// A Windows path, through the volume of its drive: a disk image has no host file to look at.
class DriveFiles : public ArgumentFiles {
  public:
    std::variant<Looked, std::string> Look(const std::string& path) const override {
        const std::optional<platform::VolumePath> file = platform::OnItsVolume(path);
        const std::optional<platform::VolumeEntryStatus> status =
            file ? file->volume.Status(file->path) : std::nullopt;
        if (!status)
            return base::ErrorReason(ENOENT);
        return Looked{status->isDirectory, status->size};
    }

    std::string StoredName(const std::string& path) const override {
        const std::optional<platform::VolumePath> file = platform::OnItsVolume(path);
        const std::string stored = file ? file->volume.StoredPath(file->path).value_or(path) : path;
        return stored.substr(stored.find_last_of("\\:") + 1);
    }

    std::optional<std::string> ListFiles(const std::string& directory,
                                         SortedFileNames& names) const override {
        const std::optional<platform::VolumePath> folder = platform::OnItsVolume(directory);
        const std::unique_ptr<platform::DirectoryListing> listing =
            folder ? folder->volume.List(folder->path) : nullptr;
        if (!listing)
            return "the directory cannot be read";
        while (const std::optional<platform::DirectoryListing::Listed> entry = listing->Next()) {
            if (entry->knownDirectory)
                continue;
            const std::string name(entry->name);
            const std::optional<platform::VolumeEntryStatus> status = listing->Status(name);
            if (status && !status->isDirectory && !status->isSpecial)
                names.Add(name);
        }
        return std::nullopt;
    }

    std::vector<std::uint8_t> Read(const std::string& path) const override {
        return ReadDriveFile(path);
    }
};

} // namespace

LogoCheck::LogoCheck(std::string maskList) : maskList_(std::move(maskList)), rule_(maskList_) {}

void LogoCheck::CheckArgument(std::string_view argument, const VerdictReport& report) const {
    const std::string shown(argument);
    if (!IsWindowsPath(argument)) {
        CheckNamed(shown, HostFiles(), report);
        return;
    }
    try {
        CheckWindowsPath(argument);
    } catch (const PathError& error) {
        report(Unreadable(shown, error.reason()));
        return;
    }
    CheckNamed(shown, DriveFiles(), report);
}

void LogoCheck::CheckNamed(const std::string& argument, const ArgumentFiles& files,
                           const VerdictReport& report) const {
    const std::variant<Looked, std::string> looked = files.Look(argument);
    if (const std::string* error = std::get_if<std::string>(&looked))
        report(Unreadable(argument, *error));
    else if (std::get<Looked>(looked).isDirectory)
        CheckDirectory(argument, files, report);
    else
        report(CheckFile(argument, files.StoredName(argument), files));
}

void LogoCheck::CheckDirectory(const std::string& argument, const ArgumentFiles& files,
                               const VerdictReport& report) const {
    SortedFileNames names;
    if (const std::optional<std::string> error = files.ListFiles(argument, names)) {
        report(Unreadable(argument, *error));
        return;
    }
    names.Sort();
    names.ForEach([&](const std::string& name) {
        FileVerdict verdict = CheckFile(Joined(argument, name), name, files);
        verdict.counts = verdict.maskTakes;
        report(verdict);
    });
}

FileVerdict LogoCheck::CheckFile(std::string path, const std::string& name,
                                 const ArgumentFiles& files) const {
    const std::variant<Looked, std::string> looked = files.Look(path);
    // A drive's listing holds names that no path on the drive reaches, since no Windows file may
    // have them: that is why such a file cannot be looked at.
    if (const std::string* error = std::get_if<std::string>(&looked))
        return Unreadable(std::move(path), platform::IsWindowsName(name) ? *error : NoWindowsName);
    FileVerdict verdict;
    verdict.path = std::move(path);
    verdict.size = std::get<Looked>(looked).size;
    verdict.maskTakes = rule_.NameMatches(name);
    verdict.chosen = verdict.maskTakes && LogoCandidateRule::SizeFits(verdict.size);
    // A file the masks take is read even when its size keeps it out, to tell the user what it
    // is; one too large to be any logo is judged by its size alone.
    if (verdict.maskTakes && verdict.size <= MaxReadBytes) {
        try {
            verdict.reading = logo::ReadLogo(files.Read(verdict.path));
        } catch (const ReadError& error) {
            // A chosen file stays chosen: the silent run would choose it and then fail to copy it.
            if (verdict.chosen)
                verdict.error = error.reason();
        }
    }
    if (!verdict.chosen)
        verdict.passedOverBecause = PassedOverBecause(verdict, name);
    return verdict;
}

std::string LogoCheck::PassedOverBecause(const FileVerdict& verdict, std::string_view name) const {
    if (!platform::IsWindowsName(name))
        return NoWindowsName;
    if (!verdict.maskTakes)
        return "its name matches no mask of \"" + maskList_ + "\"";
    const std::string what = ProblemInUserWords(verdict.reading, verdict.size);
    return "its size, " + std::to_string(verdict.size) + " bytes, is outside " +
           std::to_string(LogoMinSize) + " to " + std::to_string(LogoMaxSize - 1) + " bytes" +
           (what.empty() ? "" : ": " + what);
}

namespace {

std::string CompressionName(std::uint32_t compression) {
    switch (compression) {
    case 1:
        return "RLE8";
    case 2:
        return "RLE4";
    case 3:
        return "bit fields";
    case 4:
        return "JPEG";
    case 5:
        return "PNG";
    default:
        return "method " + std::to_string(compression);
    }
}

constexpr std::string_view MakeOne = ": make a logo from it with `zorvelin-logo make`";

} // namespace

std::string ProblemInUserWords(const logo::LogoReading& reading, std::uint64_t size) {
    using logo::LogoProblem;
    switch (reading.problem) {
    case LogoProblem::None:
        return "";
    case LogoProblem::NotABitmap:
        return "not a bitmap (" + reading.detail + ")";
    case LogoProblem::WrongDimensions:
        return "a bitmap of " + reading.detail + std::string(MakeOne);
    case LogoProblem::WrongDepth:
        if (reading.bitsPerPixel != 8)
            return "a " + std::to_string(reading.bitsPerPixel) + "-bit bitmap" +
                   std::string(MakeOne);
        return "a bitmap of " + reading.detail + std::string(MakeOne);
    case LogoProblem::Compressed:
        return "compressed (" + CompressionName(reading.compression) +
               "): Windows does not show compressed logos";
    case LogoProblem::CutShort:
        if (size == LogoMinSize - 1)
            return "one byte short of a logo";
        if (size < LogoMinSize && size + 1024 >= LogoMinSize)
            return std::to_string(LogoMinSize - size) + " bytes short of a logo";
        return "cut short (" + reading.detail + ")";
    case LogoProblem::PaletteShort:
    case LogoProblem::AnimationOutOfRange:
        break;
    }
    return logo::ProblemText(reading);
}

} // namespace workshop

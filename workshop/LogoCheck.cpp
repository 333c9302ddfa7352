#include "workshop/LogoCheck.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>

#include "engine/Zorvelin_Main.h"
#include "platform/Paths.h"
#include "workshop/HostFile.h"
#include "workshop/UserPath.h"

namespace workshop {
namespace {

namespace fs = std::filesystem;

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

// The names of a directory's files (links followed), in byte order. They are kept end to end in
// one buffer, a few bytes a name, since a directory may hold hundreds of thousands of files.
class SortedFileNames {
  public:
    explicit SortedFileNames(const std::string& hostDirectory) {
        for (const fs::directory_entry& entry : fs::directory_iterator(hostDirectory)) {
            std::error_code error;
            if (!entry.is_regular_file(error))
                continue;
            starts_.push_back(names_.size());
            names_ += entry.path().filename().native();
            names_ += '\0';
        }
        std::sort(starts_.begin(), starts_.end(),
                  [this](std::size_t a, std::size_t b) { return Name(a) < Name(b); });
    }

    template <typename Visit> void ForEach(Visit visit) const {
        for (const std::size_t start : starts_)
            visit(std::string(Name(start)));
    }

  private:
    std::string_view Name(std::size_t start) const {
        return std::string_view(names_.data() + start);
    }

    std::string names_;
    std::vector<std::size_t> starts_;
};

} // namespace

LogoCheck::LogoCheck(std::string maskList) : maskList_(std::move(maskList)), rule_(maskList_) {}

void LogoCheck::CheckArgument(std::string_view argument, const VerdictReport& report) const {
    const std::string shown(argument);
    std::string host;
    try {
        host = HostFileOf(argument).native();
    } catch (const PathError& error) {
        report(Unreadable(shown, error.reason()));
        return;
    }
    struct stat status {};
    if (stat(host.c_str(), &status) != 0)
        report(Unreadable(shown, ErrorText(errno)));
    else if (S_ISDIR(status.st_mode))
        CheckDirectory(argument, host, report);
    else
        report(CheckFile(shown, host));
}

void LogoCheck::CheckDirectory(std::string_view argument, const std::string& hostDirectory,
                               const VerdictReport& report) const {
    std::optional<SortedFileNames> names;
    try {
        names.emplace(hostDirectory);
    } catch (const fs::filesystem_error& error) {
        report(Unreadable(std::string(argument), ErrorText(error.code().value())));
        return;
    }
    names->ForEach([&](const std::string& name) {
        FileVerdict verdict = CheckFile(Joined(argument, name), hostDirectory + "/" + name);
        verdict.counts = verdict.chosen;
        report(verdict);
    });
}

FileVerdict LogoCheck::CheckFile(std::string path, const std::string& hostFile) const {
    FileVerdict verdict;
    verdict.path = std::move(path);
    struct stat status {};
    if (stat(hostFile.c_str(), &status) != 0)
        return Unreadable(std::move(verdict.path), ErrorText(errno));
    verdict.size = static_cast<std::uint64_t>(status.st_size);
    // The rule looks at the name as the disk holds it, which is what the directory search
    // reports, whatever case the user typed it in.
    const std::string name = fs::path(hostFile).filename().native();
    verdict.chosen = rule_.Accepts(name, verdict.size);
    if (!verdict.chosen) {
        verdict.passedOverBecause = PassedOverBecause(name, verdict.size);
        return verdict;
    }
    try {
        verdict.reading = logo::ReadLogo(ReadHostFile(hostFile, verdict.path));
    } catch (const ReadError& error) {
        // Still chosen: the silent run would choose the file and then fail to copy it.
        verdict.error = error.reason();
    }
    return verdict;
}

std::string LogoCheck::PassedOverBecause(std::string_view name, std::uint64_t size) const {
    if (!platform::IsWindowsName(name))
        return "no Windows machine can hold its name";
    if (!rule_.NameMatches(name))
        return "its name matches no mask of \"" + maskList_ + "\"";
    return "its size, " + std::to_string(size) + " bytes, is outside " +
           std::to_string(LogoMinSize) + " to " + std::to_string(LogoMaxSize - 1) + " bytes";
}

} // namespace workshop

#include "workshop/LogoCheck.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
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

// The names of a directory's files (links followed), in byte order.
std::vector<std::string> FileNames(const std::string& hostDirectory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(hostDirectory)) {
        std::error_code error;
        if (entry.is_regular_file(error))
            names.push_back(entry.path().filename().native());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

LogoCheck::LogoCheck(std::string maskList) : maskList_(std::move(maskList)), rule_(maskList_) {}

std::vector<FileVerdict> LogoCheck::CheckArgument(std::string_view argument) const {
    const std::string shown(argument);
    std::string host;
    try {
        host = HostFileOf(argument).native();
    } catch (const std::runtime_error&) {
        return {Unreadable(shown, "not on the machine's drives")};
    }
    struct stat status {};
    if (stat(host.c_str(), &status) != 0)
        return {Unreadable(shown, ErrorText(errno))};
    if (S_ISDIR(status.st_mode))
        return CheckDirectory(argument, host);
    return {CheckFile(shown, host)};
}

std::vector<FileVerdict> LogoCheck::CheckDirectory(std::string_view argument,
                                                   const std::string& hostDirectory) const {
    std::vector<FileVerdict> verdicts;
    try {
        for (const std::string& name : FileNames(hostDirectory)) {
            FileVerdict verdict = CheckFile(Joined(argument, name), hostDirectory + "/" + name);
            verdict.counts = verdict.chosen;
            verdicts.push_back(std::move(verdict));
        }
    } catch (const fs::filesystem_error& error) {
        return {Unreadable(std::string(argument), ErrorText(error.code().value()))};
    }
    return verdicts;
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

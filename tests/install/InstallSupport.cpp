/*
 * Shared helpers for the installation and package tests: running shell commands, quoting their
 * words, owning a scratch directory and naming the files an installation should contain. Callers
 * build a command line from Quoted words, pass it to RunCommand and judge the exit status and text
 * it returns. The list of files is built in one place, so both groups of tests compare against the
 * same set.
 */
#include "InstallSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace install_support {

namespace {

constexpr const char* AppId = "org.zorvelin.Zorvelin";

} // namespace

CommandResult RunCommand(const std::string& commandLine) {
    CommandResult result;
    // If no pipe can be opened, the result keeps its initial status of -1 and empty output.
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    std::size_t count = 0;
    // Reads to the end of the output before pclose, so the command is never cut off while still
    // writing.
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), count);
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit code, so exitStatus stays -1.
    if (status != -1 && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
    // quote and reopens them: it's becomes 'it'\''s'.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TempDirectory::TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "zorvelin-install-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the pattern is a modifiable string.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    // The overload with an error code reports failure without throwing a filesystem error out of
    // the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string IconBitmap(int size) {
    const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
    return "share/icons/hicolor/" + dimensions + "/apps/" + AppId + ".png";
}

std::vector<std::string> InstalledFiles() {
    const std::string id = AppId;
    std::vector<std::string> files{"bin/zorvelin",
                                   "bin/zorvelin-logo",
                                   "libexec/zorvelin/zorvelin-window",
                                   "share/applications/" + id + ".desktop",
                                   "share/metainfo/" + id + ".metainfo.xml",
                                   "share/icons/hicolor/scalable/apps/" + id + ".svg",
                                   "share/man/man1/zorvelin.1.gz",
                                   "share/man/man1/zorvelin-logo.1.gz",
                                   "share/doc/zorvelin/copyright",
                                   "share/doc/zorvelin/changelog.gz"};
    // Adds one bitmap per entry of IconSizes, eight to the ten fixed names above; size 48 gives
    // share/icons/hicolor/48x48/apps/org.zorvelin.Zorvelin.png.
    for (int size : IconSizes)
        files.push_back(IconBitmap(size));
    return files;
}

} // namespace install_support

/*
 * Runs shell command lines for the installation and package tests, and gives them a scratch
 * directory and the list of files an installation should hold. RunCommand hands its text to the
 * shell as it stands, so a caller wraps paths with Quoted first. The expected paths all share one
 * application id.
 */
#include "InstallSupport.h"

#include <cstdlib>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace install_support {

namespace {

constexpr const char* AppId = "org.zorvelin.Zorvelin";

} // namespace

CommandResult RunCommand(const std::string& commandLine) {
    const testing_support::RunResult run = testing_support::RunProgram(
        "/bin/sh", {"-c", commandLine}, testing_support::OutputStreams::AllTogether);
    return {run.exitStatus, run.output};
}

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    // A single quote can't stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '', which
    // the shell still counts as an argument.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TempDirectory::TempDirectory() {
    // mkdtemp writes the name it chose over the six X's, so the pattern must be a writable string
    // and is the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "zorvelin-install-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    // The error_code overload reports failure without throwing, which a destructor must not do;
    // whatever can't be removed stays behind.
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
    for (int size : IconSizes)
        files.push_back(IconBitmap(size));
    return files;
}

} // namespace install_support

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace install_support {

struct CommandResult {
    int exitStatus = -1; // -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and collects what it writes.
CommandResult RunCommand(const std::string& commandLine);

// A command line's word as the shell reads it back, whatever characters it holds.
std::string Quoted(const std::string& word);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDirectory {
  public:
    TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Every file that an installation puts under its prefix, relative to the prefix: what the
// installation tests expect under a temporary prefix, and the package under /usr.
std::vector<std::string> InstalledFiles();

// The sizes of the icon's bitmaps in the hicolor theme.
inline constexpr int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The hicolor theme's file of the icon's bitmap of one size, relative to the prefix.
std::string IconBitmap(int size);

} // namespace install_support

#include "platform/machine/Prefix.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::optional<fs::path> cachedPrefix;
unsigned long generation = 0;

std::string NonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path PrefixWithoutOverride() {
    // The XDG rules ignore a relative data home.
    if (const std::string dataHome = NonEmptyEnvironment("XDG_DATA_HOME");
        !dataHome.empty() && fs::path(dataHome).is_absolute())
        return fs::path(dataHome) / "zorvelin";
    return HomeDirectory() / ".local" / "share" / "zorvelin";
}

// Only the process that creates dosdevices/ fills it, so that two first runs at the same time
// do not both make the links, and a user's own mappings are never replaced. Whatever cannot be
// made stays an unmapped drive.
void CreateDefaultDrives(const fs::path& prefix) {
    std::error_code ignored;
    const fs::path devices = prefix / "dosdevices";
    if (!fs::create_directory(devices, ignored))
        return;
    fs::create_directory(prefix / "drive_c", ignored);
    fs::create_directory_symlink("../drive_c", devices / "c:", ignored);
    fs::create_directory_symlink("/", devices / "z:", ignored);
}

void CreatePrefix(const fs::path& prefix) {
    std::error_code ignored;
    fs::create_directories(prefix.parent_path(), ignored);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
        return;
    if (!fs::exists(fs::symlink_status(prefix / "dosdevices", ignored)))
        CreateDefaultDrives(prefix);
}

fs::path Absolute(const fs::path& prefix) {
    std::error_code error;
    fs::path absolute = fs::absolute(prefix, error).lexically_normal();
    if (error)
        return prefix;
    // "/data/zorvelin/" and "/data/zorvelin" name the same prefix.
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return absolute;
}

} // namespace

fs::path HomeDirectory() {
    if (const std::string home = NonEmptyEnvironment("HOME"); !home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return fs::path("/");
}

const fs::path& MachinePrefix() {
    if (!cachedPrefix) {
        const std::string chosen = NonEmptyEnvironment("ZORVELIN_PREFIX");
        cachedPrefix = Absolute(chosen.empty() ? PrefixWithoutOverride() : fs::path(chosen));
        // A prefix that cannot be made leaves every drive unmapped: each access then fails as
        // "not found", which is how the program learns of it.
        CreatePrefix(*cachedPrefix);
    }
    return *cachedPrefix;
}

fs::path DefaultMachinePrefix() {
    return Absolute(PrefixWithoutOverride());
}

void ResetMachine() {
    cachedPrefix.reset();
    ++generation;
}

unsigned long MachineGeneration() {
    return generation;
}

} // namespace platform

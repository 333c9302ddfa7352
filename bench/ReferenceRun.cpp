// The least work a durable silent run with three logo slots cannot avoid, written with plain POSIX
// calls: read each directory once, look at the size of each *.bmp and *.sys name, keep the files of
// a logo's size, pick one at random and replace the slot's target by it as a crash must never see
// it half written: a temporary file beside the target, flushed to disk, renamed over the target,
// and the directory flushed so that the rename itself survives. The silent run is measured against
// this program on the same directories.
//
// Usage: reference_run DIRECTORY TARGET [DIRECTORY TARGET ...]

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t SmallestLogo = 129078;
constexpr off_t TooLargeForALogo = 131000;

bool HasLogoExtension(std::string_view name) {
    if (name.size() < 4)
        return false;
    const char* extension = name.data() + name.size() - 4;
    return strcasecmp(extension, ".bmp") == 0 || strcasecmp(extension, ".sys") == 0;
}

std::vector<std::string> LogoSizedFiles(const char* directoryPath) {
    std::vector<std::string> files;
    DIR* directory = opendir(directoryPath);
    if (directory == nullptr)
        return files;
    while (const dirent* entry = readdir(directory)) {
        struct stat status;
        if (HasLogoExtension(entry->d_name) &&
            fstatat(dirfd(directory), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode) &&
            status.st_size >= SmallestLogo && status.st_size < TooLargeForALogo)
            files.emplace_back(entry->d_name);
    }
    closedir(directory);
    return files;
}

// The run-time library's generator, seeded from the time of day in milliseconds.
std::uint32_t seed = 0;

void Randomize() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    seed = static_cast<std::uint32_t>((now.tv_sec % 86400) * 1000 + now.tv_nsec / 1000000);
}

std::uint32_t Random(std::uint32_t range) {
    seed = seed * 134775813u + 1u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed) * range) >> 32);
}

bool CopyData(int input, int output) {
    char buffer[65536];
    ssize_t count = 0;
    while ((count = read(input, buffer, sizeof buffer)) > 0) {
        if (write(output, buffer, static_cast<std::size_t>(count)) != count)
            return false;
    }
    return count == 0;
}

// Writes the source into a temporary file in the target's directory, flushes it, renames it over
// the target and flushes the directory; a failure removes the temporary file.
bool ReplaceByCopy(const std::string& source, const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    const std::string directoryPath = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string temporary = "." + name + ".new";
    const int directory = open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    const int input = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int output =
        openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool replaced = input >= 0 && output >= 0 && CopyData(input, output) && fsync(output) == 0;
    if (output >= 0)
        replaced = close(output) == 0 && replaced;
    replaced = replaced && renameat(directory, temporary.c_str(), directory, name.c_str()) == 0;
    if (!replaced && output >= 0)
        unlinkat(directory, temporary.c_str(), 0);
    replaced = replaced && fsync(directory) == 0;
    if (input >= 0)
        close(input);
    close(directory);
    return replaced;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("usage: reference_run DIRECTORY TARGET [DIRECTORY TARGET ...]\n", stderr);
        return 2;
    }
    Randomize();
    int status = 0;
    for (int slot = 1; slot + 1 < argc; slot += 2) {
        const std::vector<std::string> files = LogoSizedFiles(argv[slot]);
        if (files.empty())
            continue;
        const std::string& chosen = files[Random(static_cast<std::uint32_t>(files.size()))];
        if (!ReplaceByCopy(std::string(argv[slot]) + "/" + chosen, argv[slot + 1]))
            status = 1;
    }
    return status;
}

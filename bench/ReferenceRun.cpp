// The least work a silent run with three logo slots cannot avoid, written with plain POSIX calls:
// read each directory once, look at the size of each *.bmp and *.sys name, keep the files of a
// logo's size, pick one at random and copy it over the slot's target. The silent run is measured
// against this program on the same directories.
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

bool CopyOver(const std::string& source, const char* target) {
    const int input = open(source.c_str(), O_RDONLY);
    if (input < 0)
        return false;
    const int output = open(target, O_WRONLY | O_TRUNC);
    bool copied = output >= 0;
    char buffer[65536];
    ssize_t count = 0;
    while (copied && (count = read(input, buffer, sizeof buffer)) > 0)
        copied = write(output, buffer, static_cast<std::size_t>(count)) == count;
    copied = copied && count == 0;
    if (output >= 0)
        close(output);
    close(input);
    return copied;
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
        if (!CopyOver(std::string(argv[slot]) + "/" + chosen, argv[slot + 1]))
            status = 1;
    }
    return status;
}

/*
 * Sets up a throw-away machine for benchmarks: a temporary prefix with a C: drive, to which
 * ZORVELIN_PREFIX points while the object lives. Directories of a wanted size are made on first
 * request and remembered, so repeated requests cost no file creation. As the environment variable
 * belongs to the whole process, two such machines should not overlap.
 */
#include "BenchMachine.h"

#include "platform/machine/Prefix.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace bench {
namespace {

constexpr int OneInHowManyIsABitmap = 10;

// mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
std::filesystem::path MakeTemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zorvelin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

// O_EXCL makes a name that already exists an error.
void CreateEmptyFile(const std::filesystem::path& file) {
    const int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (descriptor < 0)
        throw std::runtime_error("cannot create " + file.string());
    close(descriptor);
}

} // namespace

BenchMachine::BenchMachine() : prefix_(MakeTemporaryDirectory()) {
    std::filesystem::create_directory(prefix_ / "drive_c");
    std::filesystem::create_directory(prefix_ / "dosdevices");
    // The relative target is resolved from dosdevices, so it leads to drive_c in the same prefix.
    std::filesystem::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
    setenv("ZORVELIN_PREFIX", prefix_.c_str(), 1);
    platform::ResetMachine();
}

BenchMachine::~BenchMachine() {
    // With an error code remove_all reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(prefix_, ignored);
    unsetenv("ZORVELIN_PREFIX");
    platform::ResetMachine();
}

std::string BenchMachine::Fill(const char* prefix, int entries,
                               void (*make)(const std::filesystem::path&, int)) {
    // Just the first letter of the prefix enters the key, so callers need prefixes that differ
    // there.
    const auto key = std::make_pair(prefix[0], entries);
    if (const auto known = directories_.find(key); known != directories_.end())
        return known->second;
    const std::string name = prefix + std::to_string(entries);
    const std::filesystem::path host = prefix_ / "drive_c" / name;
    std::filesystem::create_directory(host);
    for (int index = 0; index < entries; ++index)
        make(host, index);
    return directories_.emplace(key, "C:\\" + name).first->second;
}

std::string BenchMachine::DirectoryOf(int entries) {
    return Fill("E", entries, [](const std::filesystem::path& directory, int index) {
        char fileName[32];
        // Indexes 0, 10, 20 and so on become bitmaps: 25 entries hold 3.
        std::snprintf(fileName, sizeof fileName, "FILE%06d.%s", index,
                      index % OneInHowManyIsABitmap == 0 ? "bmp" : "txt");
        CreateEmptyFile(directory / fileName);
    });
}

std::string BenchMachine::SubdirectoriesOf(int entries) {
    return Fill("D", entries, [](const std::filesystem::path& directory, int index) {
        char name[32];
        std::snprintf(name, sizeof name, "DIR%06d", index);
        std::filesystem::create_directory(directory / name);
    });
}

} // namespace bench

/*
 * Gives each test a throwaway directory tree that stands in for a machine, and helpers to fill and
 * read it. The constructor makes the directory, points the process environment at it and resets
 * the platform layer, and the destructor deletes the tree and resets that layer again. The file
 * makers build their paths through onC. As the environment is shared by the whole process, two
 * machines should not live at once.
 */
#include "support/TempMachine.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/machine/Prefix.h"
#include "platform/rtl/SmallFile.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

void RestoreWritePermissions(const fs::path& root) {
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Each directory gets its permissions back before the increment descends into it, so one that
    // a test locked can still be listed.
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Setting permissions follows links, so a link could otherwise change a file outside the
        // tree.
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
}

} // namespace

TempMachine::TempMachine() {
    std::string pattern = (fs::temp_directory_path() / "zorvelin-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real directory name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary prefix");
    prefix_ = pattern;
    setenv("ZORVELIN_PREFIX", prefix_.c_str(), 1);
    // A saved startup entry also goes to the host's autostart directory, which a test keeps
    // inside its machine.
    setenv("XDG_CONFIG_HOME", hostConfig().c_str(), 1);
    // Comes after both variables are set, so nothing remembered from an earlier machine outlives
    // the switch.
    platform::ResetMachine();
    platform::MachinePrefix();
}

TempMachine::~TempMachine() {
    RestoreWritePermissions(prefix_);
    std::error_code ignored;
    fs::remove_all(prefix_, ignored);
    platform::ResetMachine();
}

fs::path TempMachine::onC(std::string_view relative) const {
    // A leading slash in the argument would discard the drive C: part and give a path on the host
    // itself.
    return driveC() / relative;
}

fs::path TempMachine::makeDir(std::string_view relative) const {
    fs::path dir = onC(relative);
    fs::create_directories(dir);
    return dir;
}

fs::path TempMachine::makeFile(std::string_view relative, std::uintmax_t size, char fill) const {
    fs::path file = onC(relative);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string block(64 * 1024, fill);
    // Writes blocks of at most 64 KiB: 129078 bytes go out as 65536 and then 63542. Size 0 leaves
    // an empty file.
    for (std::uintmax_t left = size; left > 0;) {
        const auto chunk =
            static_cast<std::streamsize>(std::min<std::uintmax_t>(left, block.size()));
        out.write(block.data(), chunk);
        left -= static_cast<std::uintmax_t>(chunk);
    }
    if (!out)
        throw std::runtime_error("cannot write test file " + file.string());
    return file;
}

fs::path TempMachine::makeSized(std::string_view relative, std::uintmax_t size) const {
    fs::path file = onC(relative);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    // resize_file needs an existing file, hence the empty one made first; the added bytes read as
    // zeros.
    fs::resize_file(file, size);
    return file;
}

std::string ReadHostFile(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = platform::ReadSmallHostFile(file, SIZE_MAX);
    return {bytes.begin(), bytes.end()};
}

std::optional<std::string> ReadHostFileIfAny(const fs::path& file) {
    try {
        return ReadHostFile(file);
    } catch (const platform::FileReadError& error) {
        if (error.problem() != platform::FileReadError::Problem::System)
            throw;
        return std::nullopt;
    }
}

} // namespace testing_support

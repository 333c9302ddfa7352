/*
 * Keeps a first copy of a file, together with its DOS attributes, under the machine prefix and
 * later puts such copies back over their targets. Both directions ask OriginalCopyOf where the
 * copy of a file lies, and both use a second file beside it that holds the attributes as
 * hexadecimal text. Keeping reports failure as false, while restoring throws PlatformError. A
 * restore needs a kept copy for each path, since one that is missing ends it before any target is
 * replaced.
 */
#include "platform/Originals.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/FileServices.h"
#include "platform/Paths.h"
#include "platform/PlatformError.h"
#include "platform/Prefix.h"
#include "platform/Runtime.h"
#include "platform/StagedCopy.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::function<void(OriginalsStep)> stepHook;

void Reached(OriginalsStep step) {
    if (stepHook)
        stepHook(step);
}

fs::path AttributesFileOf(const fs::path& copy) {
    return copy.string() + ":attributes";
}

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a terminal
// from becoming the controlling one. StageOriginal reads errno right after a failed open, before
// another call can change it.
UniqueFd OpenForReading(const fs::path& file) {
    return UniqueFd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

bool WriteAttributesFile(const fs::path& file, int attributes) {
    // The longest text is "0x", eight digits, a newline and the final zero: 12 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x\n", static_cast<unsigned>(attributes));
    AtomicFile record(file);
    return record.Write(text) && record.Commit();
}

// The attributes kept beside a copy; a copy without them was an ordinary file.
int ReadAttributesFile(const fs::path& file) {
    const UniqueFd fd = OpenForReading(file);
    // At most 15 bytes are read into the zeroed buffer, so the text stays terminated for sscanf.
    char text[16] = {};
    if (!fd || read(fd.get(), text, sizeof text - 1) <= 0)
        return faArchive;
    unsigned attributes = 0;
    return std::sscanf(text, "0x%x", &attributes) == 1 ? static_cast<int>(attributes) : faArchive;
}

// A copy that another process keeps at the same moment is as good as this one's.
bool WriteCopy(int source, const fs::path& copy) {
    AtomicFile file(copy);
    return (CopyData(source, file) && file.Commit(AtomicFile::Replace::IfAbsent)) ||
           file.error() == EEXIST;
}

[[noreturn]] void FailRestore(std::string_view windowsPath, int error) {
    throw PlatformError("Could not restore " + std::string(windowsPath) + ": " +
                        std::generic_category().message(error));
}

std::unique_ptr<StagedCopy> StageOriginal(const std::string& windowsPath) {
    const std::optional<fs::path> copy = OriginalCopyOf(windowsPath);
    if (!copy)
        FailRestore(windowsPath, ENOENT);
    const UniqueFd source = OpenForReading(*copy);
    if (!source)
        FailRestore(windowsPath, errno);
    // The descriptor closes when this function returns, so the data has to be staged by the
    // constructor, not at Commit.
    auto staged = std::make_unique<StagedCopy>(source.get(), windowsPath,
                                               ReadAttributesFile(AttributesFileOf(*copy)));
    if (!staged->valid())
        FailRestore(windowsPath, staged->error());
    return staged;
}

} // namespace

std::optional<fs::path> OriginalCopyOf(std::string_view windowsPath) {
    const std::optional<std::string> full = FullWindowsPath(windowsPath);
    if (!full)
        return std::nullopt;
    const std::optional<fs::path> host = HostPath(*full);
    const std::optional<fs::path> root = HostPath(full->substr(0, 3));
    if (!host || !root)
        return std::nullopt;
    // A relative path that starts with ".." lies outside the drive's root, and joining it below
    // would lead out of the drive's directory under originals.
    const fs::path below = host->lexically_relative(*root);
    if (below.empty() || *below.begin() == "..")
        return std::nullopt;
    // Lower case gives "C:" and "c:" one directory; the cast is needed because tolower is
    // undefined for negative values.
    const char drive[] = {static_cast<char>(std::tolower(static_cast<unsigned char>((*full)[0]))),
                          '\0'};
    return MachinePrefix() / "originals" / drive / below;
}

bool KeepOriginal(std::string_view windowsPath, int attributes) {
    const std::optional<fs::path> copy = OriginalCopyOf(windowsPath);
    if (!copy)
        return false;
    // This check comes before anything is written: after the target has been replaced, a second
    // run would otherwise record the replacement's attributes as the original's.
    struct stat status {};
    if (stat(copy->c_str(), &status) == 0)
        return true;
    const std::optional<fs::path> target = HostPath(windowsPath);
    const UniqueFd source = target ? OpenForReading(*target) : UniqueFd();
    std::error_code error;
    fs::create_directories(copy->parent_path(), error);
    // The attributes go first: a copy without them never exists, and a process that dies between
    // the two leaves no copy, so the next run keeps both again.
    if (!source || error || !WriteAttributesFile(AttributesFileOf(*copy), attributes) ||
        !WriteCopy(source.get(), *copy))
        return false;
    Reached(OriginalsStep::CopyKept);
    return true;
}

void RestoreOriginals(const std::vector<std::string>& windowsPaths) {
    // When staging throws, this vector destroys the copies staged so far, and no Commit has run
    // yet.
    std::vector<std::unique_ptr<StagedCopy>> staged;
    for (const std::string& path : windowsPaths)
        staged.push_back(StageOriginal(path));
    Reached(OriginalsStep::RestoreStaged);
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (!staged[i]->Commit())
            FailRestore(windowsPaths[i], staged[i]->error());
    }
}

void SetOriginalsStepHook(std::function<void(OriginalsStep)> hook) {
    stepHook = std::move(hook);
}

} // namespace platform

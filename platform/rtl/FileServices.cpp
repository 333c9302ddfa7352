#include "platform/rtl/FileServices.h"

#include <memory>
#include <optional>

#include "platform/machine/Paths.h"
#include "platform/volume/DriveVolumes.h"

namespace platform {

namespace {

std::optional<VolumeEntryStatus> StatusOf(std::string_view windowsPath) {
    const std::optional<VolumePath> found = OnItsVolume(windowsPath);
    return found ? found->volume.Status(found->path) : std::nullopt;
}

} // namespace

bool DirectoryExists(std::string_view path) {
    const std::optional<VolumeEntryStatus> status = StatusOf(path);
    return status && status->isDirectory;
}

bool FileExists(std::string_view path) {
    const std::optional<VolumeEntryStatus> status = StatusOf(path);
    return status && !status->isDirectory;
}

bool SetCurrentDir(std::string_view windowsPath) {
    return DirectoryExists(windowsPath) && MakeCurrentDir(windowsPath);
}

int FileGetAttr(std::string_view path) {
    const std::optional<VolumePath> found = OnItsVolume(path);
    return found ? found->volume.Attributes(found->path) : -1;
}

bool FileSetAttr(std::string_view path, int attributes) {
    const std::optional<VolumePath> found = OnItsVolume(path);
    return found && found->volume.SetAttributes(found->path, attributes);
}

bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              SizeWindow accepted) {
    const std::optional<VolumePath> from = OnItsVolume(source);
    const std::optional<VolumePath> to = OnItsVolume(target);
    if (!from || !to)
        return false;
    const std::unique_ptr<SourceFile> input = from->volume.OpenSource(from->path);
    return input && accepted.Contains(input->Size()) &&
           to->volume.CopyInto(*input, to->path, failIfExists, accepted, {});
}

} // namespace platform

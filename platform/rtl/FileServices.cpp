#include "platform/rtl/FileServices.h"

#include <memory>
#include <optional>

#include "platform/machine/Paths.h"
#include "platform/volume/DriveVolumes.h"

namespace platform {

bool DirectoryExists(std::string_view path) {
    Volume* volume = VolumeOfPath(path);
    const std::optional<VolumeEntryStatus> status = volume ? volume->Status(path) : std::nullopt;
    return status && status->isDirectory;
}

bool FileExists(std::string_view path) {
    Volume* volume = VolumeOfPath(path);
    const std::optional<VolumeEntryStatus> status = volume ? volume->Status(path) : std::nullopt;
    return status && !status->isDirectory;
}

bool SetCurrentDir(std::string_view windowsPath) {
    return DirectoryExists(windowsPath) && MakeCurrentDir(windowsPath);
}

int FileGetAttr(std::string_view path) {
    Volume* volume = VolumeOfPath(path);
    return volume ? volume->Attributes(path) : -1;
}

bool FileSetAttr(std::string_view path, int attributes) {
    Volume* volume = VolumeOfPath(path);
    return volume && volume->SetAttributes(path, attributes);
}

bool CopyFile(std::string_view source, std::string_view target, bool failIfExists,
              SizeWindow accepted) {
    Volume* from = VolumeOfPath(source);
    Volume* to = VolumeOfPath(target);
    if (!from || !to)
        return false;
    const std::unique_ptr<SourceFile> input = from->OpenSource(source);
    return input && accepted.Contains(input->Size()) &&
           to->CopyInto(*input, target, failIfExists, accepted, {});
}

} // namespace platform

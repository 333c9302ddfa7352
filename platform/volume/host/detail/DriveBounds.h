#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Internal to the platform layer: the bounds that a drive's links may not cross. A link on a
// drive may lead anywhere on that drive, never off it, whenever the layer reads or writes
// through it.
namespace platform {

// The host directory that is the root of the drive that a Windows path names, links resolved.
std::optional<std::filesystem::path> DriveRootOf(std::string_view windowsPath);

// Whether a host path is the root or lies below it; both with their links resolved.
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& root);

// A host path with every link resolved, provided it stays below the root of the drive whose
// Windows path named it.
std::optional<std::filesystem::path> ResolvedOnDrive(const std::filesystem::path& host,
                                                     std::string_view windowsPath);

// Whether the file open at fd lies on the drive that the Windows path names: where the open
// really led, whatever links were followed on the way.
bool OpenedOnDrive(int fd, std::string_view windowsPath);

// What is wrong with a link on the drive of a Windows path that leads off it:
// "a link that leads off drive C:".
std::string OffDriveReason(std::string_view windowsPath);

} // namespace platform

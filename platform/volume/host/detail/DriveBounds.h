#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Internal to the platform layer: the bounds that a drive's links may not cross. A link on a
// drive may lead anywhere on that drive, never off it, whenever the layer reads or writes
// through it.
namespace platform {

// Whether a host path is the root or lies below it; both with their links resolved.
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& root);

// A host path with every link resolved, provided it stays below the root of the drive.
std::optional<std::filesystem::path> ResolvedOnDrive(const std::filesystem::path& host, char drive);

// Whether the file open at fd lies on the drive: where the open really led, whatever links were
// followed on the way.
bool OpenedOnDrive(int fd, char drive);

// What is wrong with a link on a drive that leads off it: "a link that leads off drive C:".
std::string OffDriveReason(char drive);

} // namespace platform

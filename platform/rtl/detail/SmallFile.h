#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/UniqueFd.h"

// Internal to the platform layer: the small-file reader's steps on a host file, for the host
// volume and for host files outside the drives. Each throws FileReadError naming `shown`.
namespace platform {

// Opens without waiting on a FIFO and without taking a terminal as the controlling one.
UniqueFd OpenHostFileForReading(const std::filesystem::path& host, const std::string& shown);

} // namespace platform

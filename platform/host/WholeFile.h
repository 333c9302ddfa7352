#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error/FileReadError.h"
#include "platform/host/UniqueFd.h"

// The whole-file read of a host file: only a regular file is read, anything else is refused at
// once, without waiting on it. Each step throws FileReadError naming `shown`.
namespace platform {

// Opens without waiting on a FIFO and without taking a terminal as the controlling one.
UniqueFd OpenHostFileForReading(const std::filesystem::path& host, const std::string& shown);

// The whole content of a file already open, such as one held under a lock, by the same rules;
// the messages name `shown`.
std::vector<std::uint8_t> ReadOpenRegularFile(int fd, const std::string& shown,
                                              std::size_t maxBytes);

// The same for a host file outside the machine's drives (a picture named on the command line,
// a file in the prefix): links are followed wherever they lead.
std::vector<std::uint8_t> ReadSmallHostFile(const std::filesystem::path& hostPath,
                                            std::size_t maxBytes);

} // namespace platform

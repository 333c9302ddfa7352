#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace base {

// The SHA-256 digest (FIPS 180-4) of a byte string, as 64 lower-case hexadecimal digits: enough
// to tell whether a file still holds the bytes the program wrote there.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace base

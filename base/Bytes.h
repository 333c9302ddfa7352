#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Little- and big-endian fields in binary structures: FAT and the bitmap of a logo are
// little-endian, VHD big-endian. Byte by byte, so that neither the host's order nor alignment
// matters; inline and constexpr, since the FAT code reads a field per entry it looks at.
namespace base {

constexpr std::uint16_t LoadLe16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

constexpr std::uint32_t LoadLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(LoadLe16(bytes, at)) |
           static_cast<std::uint32_t>(LoadLe16(bytes, at + 2)) << 16;
}

constexpr void StoreLe16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void StoreLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    StoreLe16(bytes, at, static_cast<std::uint16_t>(value));
    StoreLe16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

constexpr std::uint32_t LoadBe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 |
           static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

constexpr std::uint64_t LoadBe64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint64_t>(LoadBe32(bytes, at)) << 32 | LoadBe32(bytes, at + 4);
}

constexpr void StoreBe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace base

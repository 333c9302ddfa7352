#pragma once

#include <cstdint>
#include <span>

// Little- and big-endian fields in on-disk structures: FAT is little-endian, VHD big-endian.
namespace platform::disk {

inline uint16_t LoadLe16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t LoadLe32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(LoadLe16(bytes, at)) |
           static_cast<uint32_t>(LoadLe16(bytes, at + 2)) << 16;
}

inline void StoreLe16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLe32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    StoreLe16(bytes, at, static_cast<uint16_t>(value));
    StoreLe16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

inline uint32_t LoadBe32(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

inline uint64_t LoadBe64(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint64_t>(LoadBe32(bytes, at)) << 32 | LoadBe32(bytes, at + 4);
}

inline void StoreBe32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

} // namespace platform::disk

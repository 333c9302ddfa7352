#pragma once

#include <cstdint>
#include <span>
#include <string>

// One layer of a disk: a run of bytes that can be read, written and flushed, and nothing else.
// The layers stack (a host file, a VHD container, a partition window, then the file system), each
// knowing only the one below. Every layer refuses a range that leaves it: a failure, never a
// short read or a write outside.
namespace platform::disk {

class ByteDevice {
  public:
    virtual ~ByteDevice() = default;

    virtual uint64_t size() const = 0;
    // Reads exactly buffer.size() bytes at offset; throws PlatformError when the range leaves the
    // device or the read fails.
    virtual void Read(uint64_t offset, std::span<uint8_t> buffer) = 0;
    // Writes exactly data.size() bytes at offset; throws as Read does.
    virtual void Write(uint64_t offset, std::span<const uint8_t> data) = 0;
    // Puts everything written so far on the medium.
    virtual void Sync() = 0;
    // The name of the medium in messages, such as the image's host path.
    virtual const std::string& name() const = 0;
    // Makes the device `newSize` bytes long (never shorter), as a dynamic VHD needs when it
    // appends a block; throws PlatformError where the medium cannot grow.
    virtual void Grow(uint64_t newSize);
};

// True when [offset, offset + length) lies inside a device of `size` bytes, without overflow.
inline bool FitsIn(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

} // namespace platform::disk

/*
 * Serves reads and writes from a byte vector and refuses ranges outside its present size. Growing
 * moves that bound, up to a limit set at construction.
 */
#include "platform/disk/MemoryDevice.h"

#include <algorithm>

#include "platform/disk/DiskError.h"

namespace platform::disk {

MemoryDevice::MemoryDevice(std::vector<uint8_t> bytes, std::string name, uint64_t largest)
    : bytes_(std::move(bytes)), name_(std::move(name)), largest_(largest) {}

void MemoryDevice::Read(uint64_t offset, std::span<uint8_t> buffer) {
    if (!FitsIn(offset, buffer.size(), bytes_.size()))
        Fail(name_, "read outside the medium refused");
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(),
                buffer.begin());
}

void MemoryDevice::Write(uint64_t offset, std::span<const uint8_t> data) {
    // Checked before the copy, so a refused write changes no byte.
    if (!FitsIn(offset, data.size(), bytes_.size()))
        Fail(name_, "write outside the medium refused");
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void MemoryDevice::Grow(uint64_t newSize) {
    if (newSize > largest_)
        Fail(name_, "the medium cannot grow that far");
    // A smaller size is ignored rather than cutting the medium; added bytes are zeros.
    if (newSize > bytes_.size())
        bytes_.resize(newSize);
}

} // namespace platform::disk

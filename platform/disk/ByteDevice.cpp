/*
 * The default for media of fixed size: growing fails, naming the medium.
 */
#include "platform/disk/ByteDevice.h"

#include "platform/disk/DiskError.h"

namespace platform::disk {

void ByteDevice::Grow(uint64_t) {
    Fail(name(), "the medium cannot grow");
}

} // namespace platform::disk

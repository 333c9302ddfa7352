/*
 * Checks each read and write against the window's length, then shifts it by the window's start and
 * passes it to the device below. That device is held by reference and must outlive the window.
 */
#include "platform/disk/PartitionWindow.h"

#include <string>

#include "platform/disk/DiskError.h"

namespace platform::disk {

PartitionWindow::PartitionWindow(ByteDevice& below, uint64_t offset, uint64_t length)
    : below_(below), offset_(offset), length_(length) {
    if (!FitsIn(offset, length, below.size()))
        Fail(below.name(), "the partition reaches past the end of the disk");
}

void PartitionWindow::CheckRange(uint64_t offset, uint64_t length, const char* what) const {
    if (!FitsIn(offset, length, length_))
        Fail(below_.name(), std::string(what) + " outside the partition refused");
}

void PartitionWindow::Read(uint64_t offset, std::span<uint8_t> buffer) {
    CheckRange(offset, buffer.size(), "read");
    // With a window starting at 1048576, a read at 512 goes to 1049088 below.
    below_.Read(offset_ + offset, buffer);
}

void PartitionWindow::Write(uint64_t offset, std::span<const uint8_t> data) {
    CheckRange(offset, data.size(), "write");
    below_.Write(offset_ + offset, data);
}

} // namespace platform::disk

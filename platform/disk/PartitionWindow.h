#pragma once

#include <cstdint>

#include "platform/disk/ByteDevice.h"

// A window of a device below: offset 0 of the window is `offset` below, and nothing before it or
// past its length is ever read or written, as a partition of an MBR disk.
namespace platform::disk {

class PartitionWindow : public ByteDevice {
  public:
    // Throws PlatformError when the window does not lie inside the device below.
    PartitionWindow(ByteDevice& below, uint64_t offset, uint64_t length);

    uint64_t size() const override { return length_; }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override;
    void Write(uint64_t offset, std::span<const uint8_t> data) override;
    void Sync() override { below_.Sync(); }
    const std::string& name() const override { return below_.name(); }

  private:
    void CheckRange(uint64_t offset, uint64_t length, const char* what) const;

    ByteDevice& below_;
    uint64_t offset_;
    uint64_t length_;
};

} // namespace platform::disk

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk/ByteDevice.h"

// A device held in memory: the bytes a fuzzer or a test hands in, with the same bounds as a host
// file, growing up to a limit of its own. Sync does nothing.
namespace platform::disk {

class MemoryDevice : public ByteDevice {
  public:
    explicit MemoryDevice(std::vector<uint8_t> bytes, std::string name = "memory",
                          uint64_t largest = uint64_t{1} << 30);

    uint64_t size() const override { return bytes_.size(); }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override;
    void Write(uint64_t offset, std::span<const uint8_t> data) override;
    void Sync() override {}
    const std::string& name() const override { return name_; }
    void Grow(uint64_t newSize) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    std::string name_;
    uint64_t largest_;
};

} // namespace platform::disk

#pragma once

#include <cstdint>
#include <string>

#include "platform/disk/ByteDevice.h"

// The bottom layer: a host file or block device that the caller has opened and keeps open.
// Reads and writes are positioned (pread/pwrite), never outside the size the medium had when it
// was opened or last grown; Sync is fdatasync. A regular file may be grown, as a dynamic VHD
// needs when it appends a block; a block device never.
namespace platform::disk {

class SectorSource : public ByteDevice {
  public:
    // Takes the size from the descriptor (fstat, or BLKGETSIZE64 for a block device); throws
    // PlatformError when it is neither a regular file nor a block device. Does not own `fd`.
    SectorSource(int fd, std::string name);

    uint64_t size() const override { return size_; }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override;
    void Write(uint64_t offset, std::span<const uint8_t> data) override;
    void Sync() override;
    const std::string& name() const override { return name_; }

    // Makes a regular file `newSize` bytes long (never shorter); throws for a block device.
    void Grow(uint64_t newSize) override;

  private:
    void CheckRange(uint64_t offset, uint64_t length, const char* what) const;

    int fd_;
    std::string name_;
    uint64_t size_ = 0;
    bool blockDevice_ = false;
};

} // namespace platform::disk

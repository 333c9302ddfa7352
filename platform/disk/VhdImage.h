#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/disk/ByteDevice.h"
#include "platform/disk/VhdFooter.h"

// The disk inside a VHD file, fixed or dynamic, as a device of its own.
//
// Fixed: the disk's bytes, then the footer. Dynamic: a copy of the footer, the dynamic header,
// the block allocation table (BAT), then blocks, each a sector bitmap followed by its data, and
// the footer at the end. A sector of a dynamic disk reads as zeros unless its block is allocated
// and its bit in the block's bitmap is set. A write to a block that is not allocated appends the
// block where the footer was: the footer is first written again past the new block, then the
// block (bitmap with every bit set, and its data), and only then the BAT entry that makes it
// part of the disk, so that a death at any moment leaves a VHD that holds the old disk.
namespace platform::disk {

class VhdImage : public ByteDevice {
  public:
    // Reads the footer at the end of `file`, and for a dynamic disk its header and BAT; throws
    // PlatformError when they are not sound or do not fit the file.
    explicit VhdImage(ByteDevice& file);

    uint64_t size() const override { return footer_.diskSize; }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override;
    void Write(uint64_t offset, std::span<const uint8_t> data) override;
    void Sync() override { file_.Sync(); }
    const std::string& name() const override { return file_.name(); }

    VhdType type() const { return footer_.type; }

  private:
    void CheckRange(uint64_t offset, uint64_t length, const char* what) const;
    // Where block `index` starts in the file (its bitmap), or nothing when it is not allocated.
    std::optional<uint64_t> BlockStart(uint32_t index) const;
    void ReadInBlock(uint32_t index, uint32_t within, std::span<uint8_t> buffer);
    void WriteInBlock(uint32_t index, uint32_t within, std::span<const uint8_t> data);
    void AppendBlock(uint32_t index, uint32_t within, std::span<const uint8_t> data);
    uint32_t bitmapBytes() const;

    ByteDevice& file_;
    VhdFooter footer_;
    std::vector<uint8_t> footerBytes_;
    VhdDynamicHeader header_;
    std::vector<uint32_t> table_;
    uint64_t metadataEnd_ = 0; // blocks must lie past the header and the table
};

} // namespace platform::disk

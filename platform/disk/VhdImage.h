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
// and its bit in the block's bitmap is set.
//
// A dynamic VHD whose parts lie over each other (two blocks on the same sectors, a block over the
// header, the BAT or the footer) is refused when it is opened: a write to one would change the
// other. One whose footer at the end is missing goes by the copy at its start; the footer at the
// end is written again from it before the first write.
//
// A write to a block that is not allocated puts the block past everything the VHD refers to (over
// a block that a death left unreferenced there). Where it reaches the footer at the end, the
// footer is first written again past it; then the block (bitmap with every bit set, and its
// data), synced, and only then the BAT entry that makes it part of the disk, synced: a death at
// any moment leaves a VHD that holds the old disk or the new one, and that ends in a footer
// (or, between growing the file and writing the footer, in zeros: the copy at the start then
// stands in for it).
namespace platform::disk {

class VhdImage : public ByteDevice {
  public:
    // Reads the footer of `file`, and for a dynamic disk its header and BAT; throws
    // PlatformError when they are not sound or do not fit the file.
    explicit VhdImage(ByteDevice& file);

    uint64_t size() const override { return footer_.diskSize; }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override;
    void Write(uint64_t offset, std::span<const uint8_t> data) override;
    void Sync() override { file_.Sync(); }
    const std::string& name() const override { return file_.name(); }

    VhdType type() const { return footer_.type; }

  private:
    void OpenDynamic(uint64_t spaceEnd);
    // Refuses a BAT whose blocks lie over each other or over another part of the file; finds
    // where the next block goes and where the footer at the end lies.
    void CheckLayout(uint64_t spaceEnd);
    void CheckRange(uint64_t offset, uint64_t length, const char* what) const;
    // Where block `index` starts in the file (its bitmap), or nothing when it is not allocated.
    std::optional<uint64_t> BlockStart(uint32_t index) const;
    void ReadInBlock(uint32_t index, uint32_t within, std::span<uint8_t> buffer);
    void WriteInBlock(uint32_t index, uint32_t within, std::span<const uint8_t> data);
    void AppendBlock(uint32_t index, uint32_t within, std::span<const uint8_t> data);
    void WriteEndFooter(uint64_t at);
    uint32_t bitmapBytes() const;
    uint64_t blockBytes() const { return uint64_t{bitmapBytes()} + header_.blockSize; }

    ByteDevice& file_;
    VhdFooter footer_;
    std::vector<uint8_t> footerBytes_;
    bool footerAtEnd_ = true; // false until the footer at the end is written again
    VhdDynamicHeader header_;
    std::vector<uint32_t> table_;
    uint64_t appendAt_ = 0; // past the headers, the BAT and every block
    uint64_t footerAt_ = 0; // where the footer at the end lies, or is to be written
};

} // namespace platform::disk

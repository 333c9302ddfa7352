#include "platform/disk/VhdImage.h"

#include <algorithm>
#include <string>

#include "platform/disk/Bytes.h"
#include "platform/disk/DiskError.h"

namespace platform::disk {

namespace {

// Calls part(block index, offset in the block, offset in the range, length) for each piece of a
// byte range that lies within one block, in order.
template <class Part>
void SplitByBlock(uint64_t offset, size_t size, uint32_t blockSize, Part part) {
    for (size_t done = 0; done < size;) {
        const uint64_t at = offset + done;
        const uint32_t within = static_cast<uint32_t>(at % blockSize);
        const size_t length = std::min<size_t>(blockSize - within, size - done);
        part(static_cast<uint32_t>(at / blockSize), within, done, length);
        done += length;
    }
}

constexpr uint32_t kSector = 512;

} // namespace

VhdImage::VhdImage(ByteDevice& file) : file_(file), footerBytes_(kVhdFooterBytes) {
    if (file.size() < kVhdFooterBytes)
        Fail(file.name(), "too small to be a VHD");
    const uint64_t footerAt = file.size() - kVhdFooterBytes;
    file.Read(footerAt, footerBytes_);
    footer_ = ParseVhdFooter(footerBytes_, file.name());
    if (footer_.diskSize % kSector != 0)
        Fail(file.name(), "the VHD's disk size is not whole sectors");
    if (footer_.type == VhdType::Fixed) {
        if (footer_.diskSize > footerAt)
            Fail(file.name(), "the fixed VHD is shorter than its disk");
        return;
    }
    std::vector<uint8_t> header(kVhdHeaderBytes);
    if (!FitsIn(footer_.dataOffset, kVhdHeaderBytes, footerAt))
        Fail(file.name(), "the VHD's dynamic header lies outside the file");
    file.Read(footer_.dataOffset, header);
    header_ = ParseVhdDynamicHeader(header, footer_.diskSize, file.name());
    const uint64_t tableBytes = uint64_t{header_.tableEntries} * 4;
    if (!FitsIn(header_.tableOffset, tableBytes, footerAt))
        Fail(file.name(), "the VHD's block table lies outside the file");
    std::vector<uint8_t> table(tableBytes);
    file.Read(header_.tableOffset, table);
    table_.resize(header_.tableEntries);
    for (uint32_t i = 0; i < header_.tableEntries; ++i)
        table_[i] = LoadBe32(table, size_t{i} * 4);
    metadataEnd_ = std::max(footer_.dataOffset + kVhdHeaderBytes, header_.tableOffset + tableBytes);
}

uint32_t VhdImage::bitmapBytes() const {
    const uint32_t bits = header_.blockSize / kSector;
    return (bits / 8 + kSector - 1) / kSector * kSector;
}

void VhdImage::CheckRange(uint64_t offset, uint64_t length, const char* what) const {
    if (!FitsIn(offset, length, footer_.diskSize))
        Fail(name(), std::string(what) + " outside the VHD's disk refused");
}

std::optional<uint64_t> VhdImage::BlockStart(uint32_t index) const {
    if (table_[index] == kVhdUnallocated)
        return std::nullopt;
    const uint64_t start = uint64_t{table_[index]} * kSector;
    if (start < metadataEnd_ ||
        !FitsIn(start, uint64_t{bitmapBytes()} + header_.blockSize, file_.size() - kVhdFooterBytes))
        Fail(name(), "a block of the VHD lies outside its place in the file");
    return start;
}

void VhdImage::Read(uint64_t offset, std::span<uint8_t> buffer) {
    CheckRange(offset, buffer.size(), "read");
    if (footer_.type == VhdType::Fixed) {
        file_.Read(offset, buffer);
        return;
    }
    SplitByBlock(offset, buffer.size(), header_.blockSize,
                 [&](uint32_t index, uint32_t within, size_t done, size_t length) {
                     ReadInBlock(index, within, buffer.subspan(done, length));
                 });
}

// Reads the data, then clears what lies in sectors whose bitmap bit is clear.
void VhdImage::ReadInBlock(uint32_t index, uint32_t within, std::span<uint8_t> buffer) {
    const std::optional<uint64_t> start = BlockStart(index);
    if (!start) {
        std::fill(buffer.begin(), buffer.end(), 0);
        return;
    }
    std::vector<uint8_t> bitmap(bitmapBytes());
    file_.Read(*start, bitmap);
    file_.Read(*start + bitmap.size() + within, buffer);
    for (uint64_t at = within; at < within + buffer.size();) {
        const uint64_t sector = at / kSector;
        const uint64_t sectorEnd =
            std::min<uint64_t>((sector + 1) * kSector, within + buffer.size());
        if ((bitmap[sector / 8] & (0x80 >> (sector % 8))) == 0)
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(at - within),
                      buffer.begin() + static_cast<std::ptrdiff_t>(sectorEnd - within), 0);
        at = sectorEnd;
    }
}

void VhdImage::Write(uint64_t offset, std::span<const uint8_t> data) {
    CheckRange(offset, data.size(), "write");
    if (footer_.type == VhdType::Fixed) {
        file_.Write(offset, data);
        return;
    }
    SplitByBlock(offset, data.size(), header_.blockSize,
                 [&](uint32_t index, uint32_t within, size_t done, size_t length) {
                     WriteInBlock(index, within, data.subspan(done, length));
                 });
}

// In an allocated block: the data first, then the bitmap bits of its sectors, so that a sector
// is part of the disk only once it holds its data.
void VhdImage::WriteInBlock(uint32_t index, uint32_t within, std::span<const uint8_t> data) {
    const std::optional<uint64_t> start = BlockStart(index);
    if (!start) {
        AppendBlock(index, within, data);
        return;
    }
    std::vector<uint8_t> bitmap(bitmapBytes());
    file_.Read(*start, bitmap);
    const std::vector<uint8_t> before = bitmap;
    for (uint64_t sector = within / kSector; sector * kSector < within + data.size(); ++sector)
        bitmap[sector / 8] |= static_cast<uint8_t>(0x80 >> (sector % 8));
    // A sector whose bit was clear reads as zeros: the part of it that the write does not cover
    // must stay so.
    const std::vector<uint8_t> zeros(kSector, 0);
    auto clearIfAbsent = [&](uint64_t sector) {
        if ((before[sector / 8] & (0x80 >> (sector % 8))) == 0)
            file_.Write(*start + bitmap.size() + sector * kSector, zeros);
    };
    const uint64_t end = uint64_t{within} + data.size();
    if (within % kSector != 0)
        clearIfAbsent(within / kSector);
    if (end % kSector != 0)
        clearIfAbsent(end / kSector);
    file_.Write(*start + bitmap.size() + within, data);
    if (bitmap != before) {
        file_.Sync();
        file_.Write(*start, bitmap);
    }
}

void VhdImage::AppendBlock(uint32_t index, uint32_t within, std::span<const uint8_t> data) {
    const uint64_t start = file_.size() - kVhdFooterBytes;
    const uint64_t blockBytes = uint64_t{bitmapBytes()} + header_.blockSize;
    // 1. The footer again past the new block; the old one stays where it was until the block
    //    covers it.
    file_.Grow(start + blockBytes + kVhdFooterBytes);
    file_.Write(start + blockBytes, footerBytes_);
    // 2. The block: every sector marked present, zeros where the write does not reach.
    std::vector<uint8_t> block(blockBytes, 0);
    std::fill(block.begin(), block.begin() + bitmapBytes(), 0xFF);
    std::copy(data.begin(), data.end(), block.begin() + bitmapBytes() + within);
    file_.Write(start, block);
    file_.Sync();
    // 3. The BAT entry, in one sector write; from now on the block is part of the disk.
    const uint64_t entryAt = header_.tableOffset + uint64_t{index} * 4;
    const uint64_t sectorAt = entryAt / kSector * kSector;
    std::vector<uint8_t> sector(std::min<uint64_t>(kSector, file_.size() - sectorAt));
    file_.Read(sectorAt, sector);
    StoreBe32(sector, entryAt - sectorAt, static_cast<uint32_t>(start / kSector));
    file_.Write(sectorAt, sector);
    file_.Sync();
    table_[index] = static_cast<uint32_t>(start / kSector);
}

} // namespace platform::disk

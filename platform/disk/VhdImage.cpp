#include "platform/disk/VhdImage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "base/Bytes.h"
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

// The run of a dynamic VHD file that one of its parts takes: a block (its BAT index) or another
// part (its name); the end of the file stands for everything past it.
struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
    std::optional<uint32_t> block;
    const char* part = "";
    bool fileEnd = false;
};

std::string PartName(const Extent& extent) {
    return extent.block ? "block " + std::to_string(*extent.block) : extent.part;
}

// Sorts the extents by where they start and refuses the first two that overlap, a block named
// first.
void RefuseOverlaps(std::vector<Extent> extents, const std::string& medium) {
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return std::tie(a.start, a.block) < std::tie(b.start, b.block);
    });
    const Extent* reach = nullptr; // of the extents so far, the one that reaches furthest
    for (const Extent& extent : extents) {
        if (reach && extent.start < reach->end) {
            const bool laterFirst = extent.block || !reach->block;
            const Extent& subject = laterFirst ? extent : *reach;
            const Extent& other = laterFirst ? *reach : extent;
            Fail(medium, "the VHD's " + PartName(subject) +
                             (other.fileEnd ? " reaches past the end of the file"
                                            : " lies over its " + PartName(other)));
        }
        if (!reach || extent.end > reach->end)
            reach = &extent;
    }
}

uint64_t RoundUpToSector(uint64_t offset) {
    return (offset + kSector - 1) / kSector * kSector;
}

} // namespace

VhdImage::VhdImage(ByteDevice& file) : file_(file) {
    FileVhdFooter found = ReadVhdFooter(file);
    footer_ = found.footer;
    footerBytes_ = std::move(found.bytes);
    footerAtEnd_ = found.atEnd;
    if (footer_.diskSize % kSector != 0)
        Fail(file.name(), "the VHD's disk size is not whole sectors");
    // Every other part lies before the footer at the end; without it, anywhere in the file.
    const uint64_t spaceEnd = footerAtEnd_ ? file.size() - kVhdFooterBytes : file.size();
    if (footer_.type == VhdType::Fixed) {
        if (footer_.diskSize > spaceEnd)
            Fail(file.name(), "the fixed VHD is shorter than its disk");
        return;
    }
    OpenDynamic(spaceEnd);
}

void VhdImage::OpenDynamic(uint64_t spaceEnd) {
    std::vector<uint8_t> header(kVhdHeaderBytes);
    if (!FitsIn(footer_.dataOffset, kVhdHeaderBytes, spaceEnd))
        Fail(name(), "the VHD's dynamic header lies outside the file");
    file_.Read(footer_.dataOffset, header);
    header_ = ParseVhdDynamicHeader(header, footer_.diskSize, name());
    const uint64_t tableBytes = uint64_t{header_.tableEntries} * 4;
    if (!FitsIn(header_.tableOffset, tableBytes, spaceEnd))
        Fail(name(), "the VHD's block table lies outside the file");
    std::vector<uint8_t> table(tableBytes);
    file_.Read(header_.tableOffset, table);
    table_.resize(header_.tableEntries);
    for (uint32_t i = 0; i < header_.tableEntries; ++i)
        table_[i] = base::LoadBe32(table, size_t{i} * 4);
    CheckLayout(spaceEnd);
}

void VhdImage::CheckLayout(uint64_t spaceEnd) {
    std::vector<Extent> extents;
    auto add = [&](Extent extent) {
        if (extent.end > extent.start)
            extents.push_back(extent);
        appendAt_ = std::max(appendAt_, RoundUpToSector(extent.end));
    };
    add({0, kVhdFooterBytes, {}, "footer copy at the start"});
    add({footer_.dataOffset, footer_.dataOffset + kVhdHeaderBytes, {}, "dynamic header"});
    add({header_.tableOffset,
         header_.tableOffset + uint64_t{header_.tableEntries} * 4,
         {},
         "block table"});
    for (uint32_t i = 0; i < header_.tableEntries; ++i)
        if (const std::optional<uint64_t> start = BlockStart(i))
            add({*start, *start + blockBytes(), i});
    if (footerAtEnd_)
        extents.push_back({spaceEnd, file_.size(), {}, "footer at the end"});
    extents.push_back({file_.size(), UINT64_MAX, {}, "", true});
    RefuseOverlaps(std::move(extents), name());
    // A missing footer goes past every part, or where the last 512 bytes of the file are now.
    footerAt_ = footerAtEnd_ ? spaceEnd : std::max(appendAt_, spaceEnd - kVhdFooterBytes);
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
    return uint64_t{table_[index]} * kSector;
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
    if (!footerAtEnd_) {
        WriteEndFooter(footerAt_);
        file_.Sync();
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
    const uint64_t start = appendAt_;
    const uint64_t end = start + blockBytes();
    if (start / kSector >= kVhdUnallocated)
        Fail(name(), "the VHD cannot grow any further");
    // 1. Where the block reaches the footer at the end, the footer again past it; the old one
    //    stays until the block covers it.
    if (end > footerAt_)
        WriteEndFooter(end);
    // 2. The block: every sector marked present, zeros where the write does not reach.
    std::vector<uint8_t> block(blockBytes(), 0);
    std::fill(block.begin(), block.begin() + bitmapBytes(), 0xFF);
    std::copy(data.begin(), data.end(), block.begin() + bitmapBytes() + within);
    file_.Write(start, block);
    file_.Sync();
    // 3. The BAT entry, in one sector write; from now on the block is part of the disk.
    const uint64_t entryAt = header_.tableOffset + uint64_t{index} * 4;
    const uint64_t sectorAt = entryAt / kSector * kSector;
    std::vector<uint8_t> sector(std::min<uint64_t>(kSector, file_.size() - sectorAt));
    file_.Read(sectorAt, sector);
    base::StoreBe32(sector, entryAt - sectorAt, static_cast<uint32_t>(start / kSector));
    file_.Write(sectorAt, sector);
    file_.Sync();
    table_[index] = static_cast<uint32_t>(start / kSector);
    appendAt_ = end;
}

// The footer written at `at`, the end of the file from then on.
void VhdImage::WriteEndFooter(uint64_t at) {
    file_.Grow(at + kVhdFooterBytes);
    file_.Write(at, footerBytes_);
    footerAt_ = at;
    footerAtEnd_ = true;
}

} // namespace platform::disk

/*
 * Decodes and checks the footer and the dynamic header of a VHD, refusing the file with a message
 * that names it when either cannot be relied on. ReadVhdFooter reads the last and the first 512
 * bytes, chooses which footer counts and has ParseVhdFooter decode it. The disk size found there
 * is then needed by ParseVhdDynamicHeader, which measures the block table against it. In both
 * structures cookie and checksum are tested before any other field is used.
 */
#include "platform/disk/VhdFooter.h"

#include <algorithm>

#include "base/Bytes.h"
#include "platform/disk/DiskError.h"

namespace platform::disk {

namespace {

// The array of 9 is eight letters and the terminating zero, which is not compared. `bytes` must
// hold at least eight bytes; callers make sure of the size first.
bool HasCookie(std::span<const uint8_t> bytes, const char (&cookie)[9]) {
    return std::equal(cookie, cookie + 8, bytes.begin(),
                      [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

constexpr uint32_t kLargestBlock = 256u << 20;
// The smallest block whose sector bitmap fills a sector: 8 sectors to a byte, 512 bytes.
constexpr uint32_t kSmallestBlock = 4096;

// A footer whose cookie and checksum are right, whatever it says.
bool IsSoundFooter(std::span<const uint8_t> bytes) {
    // The size test comes first because the later ones read at fixed offsets. Bytes past the first
    // 512 are ignored.
    return bytes.size() >= kVhdFooterBytes && HasCookie(bytes, "conectix") &&
           base::LoadBe32(bytes, 64) == VhdChecksum(bytes.first(kVhdFooterBytes), 64);
}

// Says what is wrong with a footer that is not sound.
[[noreturn]] void RefuseFooter(std::span<const uint8_t> bytes, const std::string& medium) {
    if (bytes.size() < kVhdFooterBytes || !HasCookie(bytes, "conectix"))
        Fail(medium, "not a VHD footer");
    Fail(medium, "the VHD footer's checksum is wrong");
}

bool SameDisk(const VhdFooter& a, const VhdFooter& b) {
    return a.type == b.type && a.dataOffset == b.dataOffset && a.diskSize == b.diskSize;
}

} // namespace

uint32_t VhdChecksum(std::span<const uint8_t> bytes, size_t checksumAt) {
    uint32_t sum = 0;
    // Skipping the four checksum bytes equals counting them as zeros, so the stored value does not
    // affect its own check. A sum of 0x1000 gives 0xFFFFEFFF.
    for (size_t i = 0; i < bytes.size(); ++i)
        if (i < checksumAt || i >= checksumAt + 4)
            sum += bytes[i];
    return ~sum;
}

VhdFooter ParseVhdFooter(std::span<const uint8_t> bytes, const std::string& medium) {
    if (!IsSoundFooter(bytes))
        RefuseFooter(bytes, medium);
    VhdFooter footer;
    footer.dataOffset = base::LoadBe64(bytes, 16);
    footer.diskSize = base::LoadBe64(bytes, 48);
    switch (base::LoadBe32(bytes, 60)) {
    case 2:
        footer.type = VhdType::Fixed;
        break;
    case 3:
        footer.type = VhdType::Dynamic;
        break;
    case 4:
        Fail(medium, "a differencing VHD, which needs its parent; " + RawCopyAdvice(medium));
    default:
        Fail(medium, "a VHD of an unknown type");
    }
    return footer;
}

FileVhdFooter ReadVhdFooter(ByteDevice& file) {
    // A file of exactly 512 bytes passes; head and tail are then the same bytes.
    if (file.size() < kVhdFooterBytes)
        Fail(file.name(), "too small to be a VHD");
    std::vector<uint8_t> tail(kVhdFooterBytes);
    std::vector<uint8_t> head(kVhdFooterBytes);
    file.Read(file.size() - kVhdFooterBytes, tail);
    file.Read(0, head);
    // A sound footer at the end decides. The start is compared only for a dynamic disk, as a fixed
    // one has its own data there. Just type, header offset and disk size must agree, so the two
    // may differ in other bytes.
    if (IsSoundFooter(tail)) {
        const VhdFooter footer = ParseVhdFooter(tail, file.name());
        // QEMU goes by the copy at the start: where the two are sound, they must show one disk.
        if (footer.type == VhdType::Dynamic && IsSoundFooter(head) &&
            !SameDisk(ParseVhdFooter(head, file.name()), footer))
            Fail(file.name(), "the VHD's footer at the end and its copy at the start disagree");
        return {footer, tail, true};
    }
    if (IsSoundFooter(head)) {
        const VhdFooter copy = ParseVhdFooter(head, file.name());
        // Only a dynamic copy may stand in: a sound fixed footer at the start could be data of the
        // disk itself.
        if (copy.type == VhdType::Dynamic)
            return {copy, head, false};
    }
    // Chooses the message only. A tail that has the cookie but a wrong checksum falls through and
    // is reported as such.
    if (!HasCookie(tail, "conectix") && HasCookie(head, "conectix"))
        Fail(file.name(), "a VHD whose footer at the end is missing or damaged");
    RefuseFooter(tail, file.name());
}

VhdDynamicHeader ParseVhdDynamicHeader(std::span<const uint8_t> bytes, uint64_t diskSize,
                                       const std::string& medium) {
    if (bytes.size() < kVhdHeaderBytes || !HasCookie(bytes, "cxsparse"))
        Fail(medium, "the VHD's dynamic disk header is missing");
    if (base::LoadBe32(bytes, 36) != VhdChecksum(bytes.first(kVhdHeaderBytes), 36))
        Fail(medium, "the VHD header's checksum is wrong");
    VhdDynamicHeader header;
    header.tableOffset = base::LoadBe64(bytes, 16);
    header.tableEntries = base::LoadBe32(bytes, 28);
    header.blockSize = base::LoadBe32(bytes, 32);
    const uint32_t block = header.blockSize;
    // A power of two shares no bit with the number below it, so the last test is zero just for
    // those. The lower limit also rules out zero before the division further down.
    if (block < 512 || block > kLargestBlock || (block & (block - 1)) != 0)
        Fail(medium, "the VHD's block size is invalid");
    if (block < kSmallestBlock)
        Fail(medium, "the VHD's blocks of " + std::to_string(block) +
                         " bytes are too small: VHD programs disagree where the data of a "
                         "block under " +
                         std::to_string(kSmallestBlock) + " bytes lies");
    // The table must cover the disk with at most one entry to spare. With 2 MiB blocks, a 5 MiB
    // disk needs exactly 3 entries and a 4 MiB disk may have 2 or 3. The upper limit also bounds
    // the table that is later loaded into memory.
    if (uint64_t{header.tableEntries} * block < diskSize ||
        header.tableEntries > diskSize / block + 1)
        Fail(medium, "the VHD's block table does not match its size");
    return header;
}

} // namespace platform::disk

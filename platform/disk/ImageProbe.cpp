#include "platform/disk/ImageProbe.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk/BootSector.h"
#include "platform/disk/Bytes.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/VhdFooter.h"

namespace platform::disk {

namespace {

constexpr size_t kHead = 512;

bool StartsWith(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

[[noreturn]] void RefuseImage(const ByteDevice& image, std::string_view format) {
    Fail(image.name(), "a " + std::string(format) + " image, which cannot be opened directly; " +
                           RawCopyAdvice(image.name()));
}

std::string TypeText(uint8_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", type);
    return text;
}

bool IsFatPartitionType(uint8_t type) {
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
           type == 0x0E;
}

} // namespace

Container ProbeContainer(ByteDevice& image) {
    std::vector<uint8_t> head(std::min<uint64_t>(kHead, image.size()));
    image.Read(0, head);
    if (StartsWith(head, 0, "QFI\xfb"))
        RefuseImage(image, "QEMU qcow2");
    if (StartsWith(head, 0, "vhdxfile"))
        RefuseImage(image, "Hyper-V VHDX");
    if (StartsWith(head, 0, "KDMV") || StartsWith(head, 0, "# Disk DescriptorFile"))
        RefuseImage(image, "VMware VMDK");
    if (head.size() >= 0x44 && LoadLe32(head, 0x40) == 0xBEDA107F)
        RefuseImage(image, "VirtualBox VDI");
    std::vector<uint8_t> tail(std::min<uint64_t>(kVhdFooterBytes, image.size()));
    image.Read(image.size() - tail.size(), tail);
    // A VHD ends in its footer; a dynamic one also starts with a copy, which stands in for a
    // footer at the end that a death left missing.
    if (StartsWith(tail, 0, "conectix") || StartsWith(head, 0, "conectix")) {
        switch (ReadVhdFooter(image).footer.type) {
        case VhdType::Fixed:
            return Container::VhdFixed;
        case VhdType::Dynamic:
            return Container::VhdDynamic;
        }
    }
    return Container::Raw;
}

FileSystemPlace LocateFileSystem(ByteDevice& disk) {
    if (disk.size() < kHead)
        Fail(disk.name(), "too small to hold a file system");
    std::vector<uint8_t> sector(kHead);
    disk.Read(0, sector);
    std::string why;
    if (ParseBootSector(sector, disk.size(), &why))
        return FileSystemPlace{0, disk.size(), false};
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        Fail(disk.name(), "neither a FAT file system nor a disk with a partition table");
    std::string types;
    for (int index = 0; index < 4; ++index) {
        const auto entry = std::span<const uint8_t>(sector).subspan(446 + 16 * index, 16);
        const uint8_t type = entry[4];
        if (type == 0xEE)
            Fail(disk.name(), "a GPT disk; only disks with an MBR partition table, or a bare FAT "
                              "file system, can be opened");
        if (type == 0)
            continue;
        const uint64_t start = uint64_t{LoadLe32(entry, 8)} * 512;
        const uint64_t length = uint64_t{LoadLe32(entry, 12)} * 512;
        if (IsFatPartitionType(type)) {
            if (length == 0 || !FitsIn(start, length, disk.size()))
                Fail(disk.name(), "its FAT partition reaches past the end of the disk");
            return FileSystemPlace{start, length, true};
        }
        types += (types.empty() ? "" : ", ") + TypeText(type);
    }
    // A boot sector's jump before a partition table without entries: a bare file system whose
    // boot sector the parser refused, for the reason it gave.
    if (types.empty() && HasBootJump(sector))
        Fail(disk.name(), "no FAT file system: " + why);
    Fail(disk.name(), "a disk without a FAT partition (partition types: " +
                          (types.empty() ? std::string("none") : types) + ")");
}

} // namespace platform::disk

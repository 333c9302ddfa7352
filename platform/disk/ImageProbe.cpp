/*
 * Recognises the container format of an image from signature bytes, and finds where file systems
 * lie on a disk. ProbeContainer compares the first sector, then the tail, with known signatures
 * and answers Raw when none matches; QemuFormatOf maps that answer to a format name and a display
 * name, or to nothing for raw and VHD images. LocateFileSystems works on the disk's own bytes: it
 * tries a boot sector at offset 0 first and the partition table second. The functions share no
 * state.
 */
#include "platform/disk/ImageProbe.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "platform/disk/BootSector.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/PartitionTable.h"
#include "platform/disk/VhdFooter.h"

namespace platform::disk {

namespace {

constexpr size_t kHead = 512;

// The length check comes first, so a buffer too short for the text at that offset gives false and
// is not read past its end.
bool StartsWith(std::span<const uint8_t> bytes, size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

} // namespace

std::optional<QemuFormat> QemuFormatOf(Container container) {
    switch (container) {
    case Container::Raw:
    case Container::VhdFixed:
    case Container::VhdDynamic:
        return std::nullopt;
    case Container::Qcow:
        return QemuFormat{"qcow", "QEMU qcow"};
    case Container::Qcow2:
        return QemuFormat{"qcow2", "QEMU qcow2"};
    case Container::Qed:
        return QemuFormat{"qed", "QEMU QED"};
    case Container::Vdi:
        return QemuFormat{"vdi", "VirtualBox VDI"};
    case Container::Vmdk:
        return QemuFormat{"vmdk", "VMware VMDK"};
    case Container::Vhdx:
        return QemuFormat{"vhdx", "Hyper-V VHDX"};
    case Container::Parallels:
        return QemuFormat{"parallels", "Parallels"};
    }
    // Reached only by a value no case lists. Without a default label, a compiler can warn when a
    // new Container value is not handled.
    return std::nullopt;
}

Container ProbeContainer(ByteDevice& image) {
    std::vector<uint8_t> head(std::min<uint64_t>(kHead, image.size()));
    image.Read(0, head);
    // The four bytes after the magic are a big-endian version: 1 means qcow, any other value is
    // taken as qcow2.
    if (StartsWith(head, 0, "QFI\xfb"))
        return StartsWith(head, 4, std::string_view("\0\0\0\1", 4)) ? Container::Qcow
                                                                    : Container::Qcow2;
    if (StartsWith(head, 0, std::string_view("QED\0", 4)))
        return Container::Qed;
    if (StartsWith(head, 0, "vhdxfile"))
        return Container::Vhdx;
    if (StartsWith(head, 0, "KDMV") || StartsWith(head, 0, "COWD") ||
        StartsWith(head, 0, "# Disk DescriptorFile"))
        return Container::Vmdk;
    // The four-byte value at 0x40 ends at 0x44, hence the size check.
    if (head.size() >= 0x44 && base::LoadLe32(head, 0x40) == 0xBEDA107F)
        return Container::Vdi;
    if (StartsWith(head, 0, "WithoutFreeSpace") || StartsWith(head, 0, "WithouFreSpacExt"))
        return Container::Parallels;
    // The minimum keeps the offset below from wrapping: a 300-byte image is read whole, from
    // offset 0.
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

std::vector<FileSystemPlace> LocateFileSystems(ByteDevice& disk) {
    if (disk.size() < kHead)
        Fail(disk.name(), "too small to hold a file system");
    std::vector<uint8_t> sector(kHead);
    disk.Read(0, sector);
    std::string why;
    // This must come before the 55 AA test, since a FAT boot sector carries that mark too.
    if (ParseBootSector(sector, disk.size(), &why))
        return {FileSystemPlace{0, disk.size(), false}};
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        Fail(disk.name(), "neither a FAT file system nor a disk with a partition table");
    // A boot sector's jump before a partition table without entries: a bare file system whose
    // boot sector the parser refused, for the reason it gave.
    const auto typeOf = [&sector](size_t index) { return sector[446 + 16 * index + 4]; };
    // Entry 1, for example, has its type byte at 446 + 16 + 4 = 466. One nonzero type is enough to
    // go on to the partition table.
    if (HasBootJump(sector) && typeOf(0) == 0 && typeOf(1) == 0 && typeOf(2) == 0 && typeOf(3) == 0)
        Fail(disk.name(), "no FAT file system: " + why);
    std::vector<FileSystemPlace> places;
    for (const PartitionPlace& partition : FatPartitionsInDriveOrder(disk, sector))
        places.push_back({partition.offset, partition.length, true});
    return places;
}

} // namespace platform::disk

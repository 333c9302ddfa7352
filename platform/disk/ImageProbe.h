#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/disk/ByteDevice.h"

// What a disk image or device holds, found from its first and last bytes: the container and, on
// the disk, where the FAT file systems lie. Raw disks and VHDs, the formats of most emulators,
// are opened directly; the other formats that QEMU reads and writes go through QEMU's own
// driver (NbdDevice).
namespace platform::disk {

enum class Container { Raw, VhdFixed, VhdDynamic, Qcow, Qcow2, Qed, Vdi, Vmdk, Vhdx, Parallels };

// The container of an image file or device, by its magic (a dynamic VHD whose footer at the end
// is missing, by the copy at its start); throws PlatformError for a differencing VHD, or what is
// wrong with a VHD's footers.
Container ProbeContainer(ByteDevice& image);

struct QemuFormat {
    const char* driver; // qemu-img's name of the format
    const char* named;  // for people: "QEMU qcow2"
};
// The QEMU driver through which an image of the container is opened; nothing for those opened
// directly.
std::optional<QemuFormat> QemuFormatOf(Container container);

struct FileSystemPlace {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool partitioned = false; // inside an MBR partition rather than the whole disk
};

// Where the FAT file systems of a disk lie, in the order of their drive letters: the whole disk
// when it starts with a FAT boot sector, else the partitions of a FAT type (0x01, 0x04, 0x06,
// 0x0B, 0x0C, 0x0E) of its MBR, primary and logical, as PartitionTable.h orders them. Throws
// PlatformError for a GPT disk, an MBR without a FAT partition, or anything else.
std::vector<FileSystemPlace> LocateFileSystems(ByteDevice& disk);

} // namespace platform::disk

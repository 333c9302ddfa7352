#pragma once

#include <cstdint>
#include <vector>

#include "platform/disk/ByteDevice.h"

// What a disk image or device holds, found from its first and last bytes: the container (raw,
// or a VHD around the disk's data) and, on the disk, where the FAT file system lies. Formats that
// cannot be opened are named in the refusal, with the qemu-img line that makes a raw copy of an
// image.
namespace platform::disk {

enum class Container { Raw, VhdFixed, VhdDynamic };

// The container of an image file or device; throws PlatformError naming qcow2, VDI, VMDK, VHDX
// or a differencing VHD.
Container ProbeContainer(ByteDevice& image);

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

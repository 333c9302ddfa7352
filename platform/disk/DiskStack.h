#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/disk/FatVolume.h"
#include "platform/disk/ImageProbe.h"
#include "platform/disk/NbdDevice.h"
#include "platform/disk/PartitionWindow.h"
#include "platform/disk/VhdImage.h"
#include "platform/error/PlatformError.h"

// The layers of one FAT volume stacked on an image file or block device: the medium itself, the
// VHD container or QEMU's driver when there is one, the window of the file system's partition (or
// of the whole disk), and the FAT volume on top. Refusals of what cannot be opened come from the
// probe.
namespace platform::disk {

// A volume asked for beyond the FAT volumes that the disk holds.
class VolumeBeyondDisk : public PlatformError {
  public:
    VolumeBeyondDisk(const std::string& medium, std::size_t count);
    std::size_t count() const { return count_; }

  private:
    std::size_t count_;
};

class DiskStack {
  public:
    // On a host file or block device opened by the caller, who keeps `fd` open, the disk's FAT
    // volume `index` in the order of drive letters (LocateFileSystems); throws PlatformError
    // naming what the medium is when it cannot be opened, VolumeBeyondDisk when the disk holds
    // no such volume.
    // `leakMark` is handed to the qemu-nbd connection of an image in QEMU's formats (NbdDevice).
    DiskStack(int fd, std::string name, std::size_t index = 0, std::string leakMark = {});
    // On any medium, such as one held in memory.
    explicit DiskStack(std::unique_ptr<ByteDevice> medium, std::size_t index = 0);

    Container container() const { return container_; }
    // The qemu-nbd connection of an image that QEMU's driver opens; nullptr for one opened
    // directly.
    NbdDevice* qemu() { return nbd_.get(); }
    const FileSystemPlace& place() const { return place_; }
    FatVolume& volume() { return *volume_; }

  private:
    // `fd` is the medium's descriptor, or -1 for a medium that is no host file.
    DiskStack(std::unique_ptr<ByteDevice> medium, std::size_t index, int fd, std::string leakMark);

    std::unique_ptr<ByteDevice> medium_;
    Container container_;
    std::unique_ptr<VhdImage> vhd_;
    std::unique_ptr<NbdDevice> nbd_;
    FileSystemPlace place_;
    std::unique_ptr<PartitionWindow> window_;
    std::unique_ptr<FatVolume> volume_;
};

} // namespace platform::disk

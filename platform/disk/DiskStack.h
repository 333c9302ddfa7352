#pragma once

#include <memory>
#include <string>

#include "platform/disk/FatVolume.h"
#include "platform/disk/ImageProbe.h"
#include "platform/disk/PartitionWindow.h"
#include "platform/disk/VhdImage.h"

// The layers of one FAT volume stacked on an image file or block device: the medium itself, the
// VHD container when there is one, the window of the file system's partition (or of the whole
// disk), and the FAT volume on top. Refusals of what cannot be opened come from the probe.
namespace platform::disk {

class DiskStack {
  public:
    // On a host file or block device opened by the caller, who keeps `fd` open; throws
    // PlatformError naming what the medium is when it cannot be opened.
    DiskStack(int fd, std::string name);
    // On any medium, such as one held in memory.
    explicit DiskStack(std::unique_ptr<ByteDevice> medium);

    Container container() const { return container_; }
    const FileSystemPlace& place() const { return place_; }
    FatVolume& volume() { return *volume_; }

  private:
    std::unique_ptr<ByteDevice> medium_;
    Container container_;
    std::unique_ptr<VhdImage> vhd_;
    FileSystemPlace place_;
    std::unique_ptr<PartitionWindow> window_;
    std::unique_ptr<FatVolume> volume_;
};

} // namespace platform::disk

/*
 * Stacks the layers from the medium upwards, since each is constructed on the one below; unless
 * the medium is raw, the file system is looked for through the VHD layer.
 */
#include "platform/disk/DiskStack.h"

#include "platform/disk/SectorSource.h"

namespace platform::disk {

DiskStack::DiskStack(int fd, std::string name)
    : DiskStack(std::make_unique<SectorSource>(fd, std::move(name))) {}

// medium_ is declared before container_, so it is set by the time the probe uses it.
DiskStack::DiskStack(std::unique_ptr<ByteDevice> medium)
    : medium_(std::move(medium)), container_(ProbeContainer(*medium_)) {
    ByteDevice* disk = medium_.get();
    if (container_ != Container::Raw) {
        vhd_ = std::make_unique<VhdImage>(*medium_);
        disk = vhd_.get();
    }
    place_ = LocateFileSystem(*disk);
    window_ = std::make_unique<PartitionWindow>(*disk, place_.offset, place_.length);
    volume_ = std::make_unique<FatVolume>(*window_);
}

} // namespace platform::disk

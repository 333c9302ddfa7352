#include "platform/disk/DiskStack.h"

namespace platform::disk {

DiskStack::DiskStack(int fd, std::string name)
    : file_(fd, std::move(name)), container_(ProbeContainer(file_)) {
    ByteDevice* disk = &file_;
    if (container_ != Container::Raw) {
        vhd_ = std::make_unique<VhdImage>(file_);
        disk = vhd_.get();
    }
    place_ = LocateFileSystem(*disk);
    window_ = std::make_unique<PartitionWindow>(*disk, place_.offset, place_.length);
    volume_ = std::make_unique<FatVolume>(*window_);
}

} // namespace platform::disk

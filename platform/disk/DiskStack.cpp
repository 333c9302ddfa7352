#include "platform/disk/DiskStack.h"

#include <string>
#include <vector>

#include "platform/disk/SectorSource.h"

namespace platform::disk {

VolumeBeyondDisk::VolumeBeyondDisk(const std::string& medium, std::size_t count)
    : PlatformError(medium + " holds " + std::to_string(count) +
                    (count == 1 ? " FAT drive" : " FAT drives")),
      count_(count) {}

DiskStack::DiskStack(int fd, std::string name, std::size_t index)
    : DiskStack(std::make_unique<SectorSource>(fd, std::move(name)), index) {}

DiskStack::DiskStack(std::unique_ptr<ByteDevice> medium, std::size_t index)
    : medium_(std::move(medium)), container_(ProbeContainer(*medium_)) {
    ByteDevice* disk = medium_.get();
    if (container_ != Container::Raw) {
        vhd_ = std::make_unique<VhdImage>(*medium_);
        disk = vhd_.get();
    }
    const std::vector<FileSystemPlace> places = LocateFileSystems(*disk);
    if (index >= places.size())
        throw VolumeBeyondDisk(disk->name(), places.size());
    place_ = places[index];
    window_ = std::make_unique<PartitionWindow>(*disk, place_.offset, place_.length);
    volume_ = std::make_unique<FatVolume>(*window_);
}

} // namespace platform::disk

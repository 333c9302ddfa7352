#include "platform/disk/DiskStack.h"

#include <string>
#include <vector>

#include <fcntl.h>

#include "platform/disk/DiskError.h"
#include "platform/disk/SectorSource.h"

namespace platform::disk {

VolumeBeyondDisk::VolumeBeyondDisk(const std::string& medium, std::size_t count)
    : PlatformError(medium + " holds " + std::to_string(count) +
                    (count == 1 ? " FAT drive" : " FAT drives")),
      count_(count) {}

DiskStack::DiskStack(int fd, std::string name, std::size_t index, std::string leakMark)
    : DiskStack(std::make_unique<SectorSource>(fd, std::move(name)), index, fd,
                std::move(leakMark)) {}

DiskStack::DiskStack(std::unique_ptr<ByteDevice> medium, std::size_t index)
    : DiskStack(std::move(medium), index, -1, {}) {}

DiskStack::DiskStack(std::unique_ptr<ByteDevice> medium, std::size_t index, int fd,
                     std::string leakMark)
    : medium_(std::move(medium)), container_(ProbeContainer(*medium_)) {
    ByteDevice* disk = medium_.get();
    if (const std::optional<QemuFormat> format = QemuFormatOf(container_)) {
        // qemu-nbd opens the image by its path, as its driver may need the files beside it.
        if (fd < 0)
            Fail(medium_->name(),
                 "a " + std::string(format->named) + " image, which is opened only from a file");
        const bool readOnly = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
        nbd_ = std::make_unique<NbdDevice>(medium_->name(), format->driver, format->named, readOnly,
                                           std::move(leakMark));
        disk = nbd_.get();
    } else if (container_ != Container::Raw) {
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

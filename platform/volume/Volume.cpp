/*
 * Supplies the default Volume::Find, which looks once that the path names something and returns a
 * handle that passes each step back to the volume with that path.
 */
#include "platform/volume/Volume.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

namespace {

// A file of a volume that is found again by its path at each step.
class FileByPath : public VolumeFile {
  public:
    FileByPath(Volume& volume, const LocatedPath& path) : volume_(volume), path_(path) {}

    int Attributes() override { return volume_.Attributes(path_); }
    bool SetAttributes(int attributes) override { return volume_.SetAttributes(path_, attributes); }
    std::optional<std::string> StoredPath() override { return volume_.StoredPath(path_); }
    std::vector<std::uint8_t> ReadSmallFile(std::size_t maxBytes) override {
        return volume_.ReadSmallFile(path_, maxBytes);
    }
    bool CopyInto(SourceFile& source, SizeWindow accepted, const CopyObserver& observer) override {
        // The false is failIfExists: the handle stands for a file already found, so the copy may
        // replace it.
        return volume_.CopyInto(source, path_, false, accepted, observer);
    }

  private:
    // Held by reference, so the handle must not outlive its volume; the path is its own copy.
    Volume& volume_;
    LocatedPath path_;
};

} // namespace

std::unique_ptr<VolumeFile> Volume::Find(const LocatedPath& path) {
    if (!Status(path))
        return nullptr;
    return std::make_unique<FileByPath>(*this, path);
}

} // namespace platform

// A 2 GB FAT32 volume: its FAT (2 MB a copy) is read once when the volume opens, whatever is
// looked up, listed or read afterwards.
#include "platform/disk/FatVolume.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

// Counts the bytes read from one region of the device below.
class CountingDevice : public platform::disk::ByteDevice {
  public:
    CountingDevice(ByteDevice& below, uint64_t regionStart, uint64_t regionEnd)
        : below_(below), start_(regionStart), end_(regionEnd) {}
    uint64_t size() const override { return below_.size(); }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override {
        const uint64_t from = std::max(offset, start_);
        const uint64_t to = std::min(offset + buffer.size(), end_);
        if (from < to)
            regionBytesRead += to - from;
        below_.Read(offset, buffer);
    }
    void Write(uint64_t offset, std::span<const uint8_t> data) override {
        below_.Write(offset, data);
    }
    void Sync() override { below_.Sync(); }
    const std::string& name() const override { return below_.name(); }
    uint64_t regionBytesRead = 0;

  private:
    ByteDevice& below_;
    uint64_t start_, end_;
};

class FatLargeVolumeTest : public ScratchTest {};

TEST_F(FatLargeVolumeTest, ReadsTheFatOfATwoGigabyteVolumeOnce) {
    REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
    const fs::path file = Scratch("large.img");
    MustRun({"mkfs.fat", "-F", "32", "-s", "8", "-C", file.string(), "2097152"});
    const FatImage image{file, 0, uint64_t{2} << 30};
    MustRun(image.Mtools("mmd", "WINDOWS"));
    WriteSample(Scratch("logo"), 129078, 4);
    MustRun({"mcopy", "-i", file.string(), Scratch("logo").string(), "::/WINDOWS/Logow.sys"});

    OpenImage opened(file);
    const std::vector<uint8_t> boot = [&] {
        std::vector<uint8_t> sector(512);
        opened.source->Read(0, sector);
        return sector;
    }();
    const uint64_t reserved = boot[14] | boot[15] << 8;
    const uint64_t sectorsPerFat =
        boot[36] | boot[37] << 8 | boot[38] << 16 | uint64_t{boot[39]} << 24;
    CountingDevice counting(*opened.source, reserved * 512, (reserved + sectorsPerFat) * 512);

    platform::disk::FatVolume volume(counting);
    const uint64_t clusters = volume.boot().clusterCount;
    EXPECT_GT(clusters, 250000u);
    const uint64_t tableBytes = ((clusters + 2) * 4 + 511) / 512 * 512;
    EXPECT_TRUE(volume.Find("windows\\logow.sys").has_value());
    EXPECT_EQ(volume.ReadFile("WINDOWS/LOGOW.SYS", 200000).size(), 129078u);
    EXPECT_EQ(volume.List("WINDOWS").size(), 1u);
    // Only the pieces of the table that hold the chains looked at have been read.
    EXPECT_LT(counting.regionBytesRead, tableBytes / 8);
    // Counting the free clusters reads the rest, each byte of the table once.
    EXPECT_GT(volume.FreeBytes(), uint64_t{2000} << 20);
    EXPECT_EQ(counting.regionBytesRead, tableBytes);
    EXPECT_GT(volume.FreeBytes(), uint64_t{2000} << 20);
    EXPECT_EQ(counting.regionBytesRead, tableBytes);
}

} // namespace
} // namespace disk_test

// The bottom layers: a host file read and written by position, never outside its size, and a
// partition window that maps its offsets onto the layer below and refuses anything outside.
#include <fcntl.h>
#include <unistd.h>

#include "platform/disk/MemoryDevice.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::PlatformError;
using platform::disk::MemoryDevice;
using platform::disk::PartitionWindow;

// Two tests open a sample image from the scratch directory and check outcomes on both sides:
// through the source itself and through the host file behind it. Another shows that the kind of
// descriptor is judged at construction, before any read. The window test needs no host file,
// because it lays a window over a MemoryDevice and inspects the bytes below. Throughout, ranges
// that end exactly at the limit must work, and those one byte longer must throw PlatformError.
class SectorSourceTest : public ScratchTest {};

TEST_F(SectorSourceTest, ReadsAndWritesInsideTheFileOnly) {
    const std::vector<uint8_t> bytes = WriteSample(Scratch("image"), 4096, 7);
    OpenImage image(Scratch("image"));
    platform::disk::SectorSource& source = *image.source;
    EXPECT_EQ(source.size(), 4096u);

    std::vector<uint8_t> read(100);
    // 3996 + 100 = 4096, so this read ends exactly on the last byte and must succeed.
    source.Read(3996, read);
    EXPECT_EQ(read, std::vector<uint8_t>(bytes.begin() + 3996, bytes.end()));
    const std::vector<uint8_t> ones(96, 1);
    source.Write(4000, ones);
    source.Sync();
    EXPECT_EQ(ReadHostFile(Scratch("image"))[4095], 1);

    // 4000 + 97 = 4097, one byte past the end.
    std::vector<uint8_t> tooFar(97);
    EXPECT_THROW(source.Read(4000, tooFar), PlatformError);
    EXPECT_THROW(source.Write(4000, tooFar), PlatformError);
    // The sum of offset and length wraps round to 89 here, so a check that merely adds them would
    // let it through.
    EXPECT_THROW(source.Read(UINT64_MAX - 10, read), PlatformError);
    // The refused write must not have lengthened the file.
    EXPECT_EQ(fs::file_size(Scratch("image")), 4096u);
}

TEST_F(SectorSourceTest, GrowsARegularFileOnlyWhenAsked) {
    WriteSample(Scratch("image"), 512, 1);
    OpenImage image(Scratch("image"));
    image.source->Grow(2048);
    EXPECT_EQ(image.source->size(), 2048u);
    EXPECT_EQ(fs::file_size(Scratch("image")), 2048u);
    // Bytes 1536 to 2047 lie wholly in the grown part, which must read as zeros.
    std::vector<uint8_t> tail(512);
    image.source->Read(1536, tail);
    EXPECT_EQ(tail, std::vector<uint8_t>(512, 0));
    image.source->Grow(1024); // never shorter
    EXPECT_EQ(fs::file_size(Scratch("image")), 2048u);
}

TEST_F(SectorSourceTest, RefusesWhatIsNeitherFileNorBlockDevice) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_THROW(platform::disk::SectorSource(pipeFds[0], "pipe"), PlatformError);
    close(pipeFds[0]);
    close(pipeFds[1]);
    const platform::UniqueFd directory(open(Scratch("").c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_THROW(platform::disk::SectorSource(directory.get(), "directory"), PlatformError);
}

TEST(PartitionWindowTest, MapsOffsetsAndRefusesEverythingOutside) {
    std::vector<uint8_t> bytes(4096);
    // Each byte holds its sector number, so a value read back tells where it came from: window
    // offset 512 is disk offset 1536, sector 3.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i / 512);
    MemoryDevice disk(bytes);
    PartitionWindow window(disk, 1024, 2048);
    EXPECT_EQ(window.size(), 2048u);

    std::vector<uint8_t> sector(512);
    window.Read(512, sector);
    EXPECT_EQ(sector, std::vector<uint8_t>(512, 3));
    window.Write(1536, std::vector<uint8_t>(512, 0xAA));
    EXPECT_EQ(disk.bytes()[2560], 0xAA);
    EXPECT_EQ(disk.bytes()[3072], 6); // the sector after the window is untouched

    // 1537 + 512 = 2049, one byte past the window although the disk below has room.
    EXPECT_THROW(window.Read(1537, sector), PlatformError);
    EXPECT_THROW(window.Write(2048, std::vector<uint8_t>(1)), PlatformError);
    EXPECT_THROW(window.Read(UINT64_MAX, sector), PlatformError);
    // 2048 + 2049 is one more than the disk's 4096 bytes; in the next line the sum wraps to 1.
    EXPECT_THROW(PartitionWindow(disk, 2048, 2049), PlatformError);
    EXPECT_THROW(PartitionWindow(disk, UINT64_MAX, 2), PlatformError);
}

} // namespace
} // namespace disk_test

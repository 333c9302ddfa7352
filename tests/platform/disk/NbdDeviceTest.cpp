// The disk inside a qcow2 image through qemu-nbd: reads and writes at any offset and length land
// where they would in the raw disk (read back through the device, and by qemu-img), the format
// stays sound, and the connection lets the image go once it is not used.
#include <cstdint>
#include <vector>

#include "platform/disk/NbdDevice.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::NbdDevice;

struct Span {
    uint64_t offset;
    size_t length;
};

// Inside a block, across blocks, across the 64 KiB chunks that reads go by, whole blocks, and the
// last byte of the disk.
const Span kSpans[] = {
    {100, 7},          {500, 1000}, {65536 - 10, 20}, {4096, 8192}, {3 * 65536 - 1, 65538},
    {(4 << 20) - 1, 1}};

class NbdDeviceTest : public ScratchTest {};

TEST_F(NbdDeviceTest, WritesLandWhereTheyWouldOnTheRawDisk) {
    REQUIRE_TOOLS("qemu-img", "qemu-nbd");
    const fs::path raw = Scratch("disk.raw");
    const std::vector<uint8_t> before = WriteSample(raw, 4 << 20, 3);
    const fs::path image = Scratch("disk.qcow2");
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw.string(), image.string()});
    std::vector<uint8_t> expected = before;
    {
        NbdDevice device(image.string(), "qcow2", "QEMU qcow2", false);
        ASSERT_EQ(device.size(), expected.size());
        uint8_t seed = 10;
        for (const Span& span : kSpans) {
            std::vector<uint8_t> seen(span.length + 64);
            const uint64_t from = span.offset >= 32 ? span.offset - 32 : 0;
            seen.resize(std::min<uint64_t>(seen.size(), expected.size() - from));
            device.Read(from, seen); // the chunks around it are kept from here on
            const std::vector<uint8_t> data = WriteSample(Scratch("data"), span.length, seed++);
            device.Write(span.offset, data);
            std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(span.offset));
            device.Read(from, seen);
            EXPECT_TRUE(
                std::equal(seen.begin(), seen.end(), expected.begin() + static_cast<long>(from)))
                << "at " << span.offset;
        }
        device.Sync();
        std::vector<uint8_t> byte(1);
        EXPECT_THROW(device.Read(device.size(), byte), platform::PlatformError);
        EXPECT_THROW(device.Write(device.size() - 1, std::vector<uint8_t>(2)),
                     platform::PlatformError);
        EXPECT_TRUE(AwaitQemuLockFree(image)) << "the idle connection keeps the image";
        // A use after the connection ended makes a new one.
        device.Read(kSpans[1].offset, byte);
        EXPECT_EQ(byte[0], expected[kSpans[1].offset]);
    }
    EXPECT_FALSE(QemuLockHeld(image));
    MustRun({"qemu-img", "check", "-q", "-f", "qcow2", image.string()});
    const fs::path back = Scratch("back.raw");
    MustRun({"qemu-img", "convert", "-f", "qcow2", "-O", "raw", image.string(), back.string()});
    EXPECT_TRUE(ReadHostFile(back) == expected);
}

TEST_F(NbdDeviceTest, AnImageThatQemuNbdCannotOpenIsRefusedInItsWords) {
    REQUIRE_TOOLS("qemu-nbd");
    const fs::path image = Scratch("not.qcow2");
    WriteSample(image, 4096, 1);
    try {
        NbdDevice device(image.string(), "qcow2", "QEMU qcow2", false);
        ADD_FAILURE() << "a file that is no qcow2 opened";
    } catch (const platform::PlatformError& refusal) {
        const std::string said = refusal.what();
        EXPECT_TRUE(said.starts_with(image.string() + ": qemu-nbd cannot open it: ")) << said;
        EXPECT_NE(said.find("qcow2"), std::string::npos) << said;
    }
}

} // namespace
} // namespace disk_test

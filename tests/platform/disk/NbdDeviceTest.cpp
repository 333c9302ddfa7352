// The disk inside a qcow2 image through qemu-nbd: reads and writes at any offset and length land
// where they would in the raw disk (read back through the device, and by qemu-img), the format
// stays sound, and the connection lets the image go once it is not used.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/disk/NbdDevice.h"
#include "platform/error/PlatformError.h"
#include "platform/host/UniqueFd.h"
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

// Whole blocks and parts of blocks in chunks that nothing has read yet, one across two chunks.
const Span kFreshSpans[] = {{5 * 65536, 4096},
                            {7 * 65536 + 512, 65536 + 1024},
                            {11 * 65536 + 100, 7},
                            {(4 << 20) - 512, 512}};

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

// The raw disk that qemu-img makes of the image.
std::vector<uint8_t> RawDiskOf(const fs::path& image, const fs::path& raw) {
    MustRun({"qemu-img", "convert", "-f", "qcow2", "-O", "raw", image.string(), raw.string()});
    return ReadHostFile(raw);
}

// Writes that were never flushed, to places never read before: each is read back as written
// (also where a later write covers part of it, and across the blocks it shares with the next),
// and all of them are in the image once the device is gone.
TEST_F(NbdDeviceTest, WritesNotYetFlushedAreReadBackAndLandWhenTheDeviceGoes) {
    REQUIRE_TOOLS("qemu-img", "qemu-nbd");
    const fs::path raw = Scratch("disk.raw");
    std::vector<uint8_t> expected = WriteSample(raw, 4 << 20, 5);
    const fs::path image = Scratch("disk.qcow2");
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw.string(), image.string()});
    {
        NbdDevice device(image.string(), "qcow2", "QEMU qcow2", false);
        uint8_t seed = 40;
        for (const Span& span : kFreshSpans) {
            for (const uint64_t offset : {span.offset, span.offset + span.length / 2}) {
                const size_t length = std::min<uint64_t>(span.length, expected.size() - offset);
                const std::vector<uint8_t> data = WriteSample(Scratch("data"), length, seed++);
                device.Write(offset, data);
                std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(offset));
            }
            const uint64_t from = span.offset >= 600 ? span.offset - 600 : 0;
            std::vector<uint8_t> seen(
                std::min<uint64_t>(span.length + 1200, expected.size() - from));
            device.Read(from, seen);
            EXPECT_TRUE(
                std::equal(seen.begin(), seen.end(), expected.begin() + static_cast<long>(from)))
                << "at " << span.offset;
        }
        device.Write(1, std::vector<uint8_t>(3, 0xA5));
        std::fill_n(expected.begin() + 1, 3, 0xA5);
    }
    EXPECT_FALSE(QemuLockHeld(image));
    MustRun({"qemu-img", "check", "-q", "-f", "qcow2", image.string()});
    EXPECT_TRUE(RawDiskOf(image, Scratch("back.raw")) == expected);
}

// The qemu-nbd of a device has let the image go by the time the device is gone, and ends.
TEST_F(NbdDeviceTest, ADeviceGoneLeavesTheImageFreeAndItsQemuNbdEnds) {
    REQUIRE_TOOLS("qemu-img", "qemu-nbd");
    const fs::path raw = Scratch("disk.raw");
    WriteSample(raw, 1 << 20, 7);
    const fs::path image = Scratch("disk.qcow2");
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", "qcow2", raw.string(), image.string()});
    for (const bool written : {false, true}) {
        const std::vector<pid_t> before = ChildrenOf(getpid());
        std::vector<pid_t> servers;
        {
            NbdDevice device(image.string(), "qcow2", "QEMU qcow2", false);
            if (written) {
                device.Write(4096, std::vector<uint8_t>(512, 0x5A));
                device.Sync();
            }
            for (const pid_t child : ChildrenOf(getpid()))
                if (std::find(before.begin(), before.end(), child) == before.end())
                    servers.push_back(child);
            ASSERT_EQ(servers.size(), 1u) << "a device is served by one qemu-nbd";
        }
        EXPECT_FALSE(QemuLockHeld(image)) << (written ? "written" : "read");
        // Gone already when it cannot be asked for.
        const platform::UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, servers[0], 0)));
        if (ended.valid()) {
            pollfd event{ended.get(), POLLIN, 0};
            EXPECT_EQ(poll(&event, 1, -1), 1) << "qemu-nbd stays";
        }
    }
    MustRun({"qemu-img", "check", "-q", "-f", "qcow2", image.string()});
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

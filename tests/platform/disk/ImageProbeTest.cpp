// Probing images made by the real tools: the container, where the FAT file system lies, and the
// refusals that name what an image is.
#include "platform/disk/ImageProbe.h"
#include "platform/disk/DiskStack.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::Container;
using platform::disk::LocateFileSystems;
using platform::disk::ProbeContainer;

// Builds small images with command-line tools and checks what the probe makes of them.
// ProbeContainer tells the container from the image's bytes; for a raw disk, LocateFileSystems
// then returns places, each with an offset and length in bytes and whether it came from a
// partition table. Refusal runs those two steps in that order and turns the exception into text,
// which the tests of unusable images search for a phrase. The QEMU cases go further and open the
// converted image through DiskStack down to the volume's label.
class ImageProbeTest : public ScratchTest {
  protected:
    // The message a probe of the whole image refuses it with, empty when it accepts it.
    std::string Refusal(const fs::path& file) {
        OpenImage image(file);
        try {
            // Only a raw image holds the disk's own bytes at their own offsets, so other
            // containers are not searched. They too give an empty message here.
            if (ProbeContainer(*image.source) == Container::Raw)
                LocateFileSystems(*image.source);
        } catch (const platform::PlatformError& error) {
            return error.what();
        }
        return {};
    }
};

TEST_F(ImageProbeTest, FindsABareFileSystemAtTheStart) {
    REQUIRE_TOOLS("mkfs.fat");
    const FatImage fat = MakeFatImage(Scratch("bare.img"), 16, Layout::Bare);
    OpenImage image(fat.file);
    EXPECT_EQ(ProbeContainer(*image.source), Container::Raw);
    const auto places = LocateFileSystems(*image.source);
    // ASSERT rather than EXPECT, because front() on an empty list is undefined.
    ASSERT_EQ(places.size(), 1u);
    const auto& place = places.front();
    EXPECT_EQ(place.offset, 0u);
    // Without a partition table the file system is given the whole image.
    EXPECT_EQ(place.length, fat.length);
    EXPECT_FALSE(place.partitioned);
}

// Each FAT partition type, behind a partition of another type.
class FatPartitionTypeTest : public ImageProbeTest, public ::testing::WithParamInterface<int> {};

TEST_P(FatPartitionTypeTest, FindsTheFirstFatPartition) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk");
    const fs::path file = Scratch("disk.img");
    // Creates the empty file that resize_file needs. The braces matter: with parentheses the
    // statement would declare a stream named file instead.
    std::ofstream{file};
    // 6 MiB is 12288 sectors of 512 bytes, so the second partition, 4096 + 8192, ends exactly at
    // the end of the disk.
    fs::resize_file(file, 6 << 20);
    char script[160];
    // sfdisk reads partition types as hexadecimal without a prefix, so 0x0B is written as "b". The
    // Linux partition (83) comes first and has to be passed over.
    std::snprintf(script, sizeof script,
                  "label: dos\nstart=2048, size=2048, type=83\nstart=4096, size=8192, type=%x\n",
                  GetParam());
    std::ofstream(Scratch("script")) << script;
    // The shell is there for the redirection, since sfdisk takes its script from standard input.
    MustRun({"sh", "-c", "sfdisk -q " + file.string() + " < " + Scratch("script").string()});
    OpenImage image(file);
    const auto places = LocateFileSystems(*image.source);
    // Nothing was formatted inside the partition, so it is found by its type alone and not by a
    // boot sector.
    ASSERT_EQ(places.size(), 1u);
    const auto& place = places.front();
    EXPECT_EQ(place.offset, 4096u * 512);
    EXPECT_EQ(place.length, 8192u * 512);
    EXPECT_TRUE(place.partitioned);
}

INSTANTIATE_TEST_SUITE_P(FatTypes, FatPartitionTypeTest,
                         ::testing::Values(0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E));

TEST_F(ImageProbeTest, RefusesDisksWithoutAFatPartition) {
    REQUIRE_TOOLS("sfdisk");
    const fs::path linux = Scratch("linux.img");
    const fs::path gpt = Scratch("gpt.img");
    for (const fs::path& file : {linux, gpt}) {
        std::ofstream{file};
        // 8192 sectors. The partitions end at sector 6144, which leaves room for the backup table
        // GPT keeps at the end of the disk.
        fs::resize_file(file, 4 << 20);
    }
    std::ofstream(Scratch("mbr")) << "label: dos\nstart=2048, size=4096, type=83\n";
    std::ofstream(Scratch("gpt")) << "label: gpt\nstart=2048, size=4096\n";
    MustRun({"sh", "-c", "sfdisk -q " + linux.string() + " < " + Scratch("mbr").string()});
    MustRun({"sh", "-c", "sfdisk -q " + gpt.string() + " < " + Scratch("gpt").string()});
    EXPECT_NE(Refusal(linux).find("a disk without a FAT partition (partition types: 0x83)"),
              std::string::npos)
        << Refusal(linux);
    // A GPT disk also carries a protective MBR with one partition of a type that is not FAT. It
    // must be named as GPT, not reported as a disk without a FAT partition.
    EXPECT_NE(Refusal(gpt).find("a GPT disk"), std::string::npos) << Refusal(gpt);
    // All zeros, with neither a boot sector nor a partition table to recognise.
    std::ofstream{Scratch("empty.img")};
    fs::resize_file(Scratch("empty.img"), 1 << 20);
    EXPECT_NE(Refusal(Scratch("empty.img")).find("neither a FAT file system nor a disk"),
              std::string::npos);
}

// A bare file system whose boot sector the parser refuses is named by the parser's reason, not
// taken for a disk without a FAT partition.
struct BadBootSector {
    // Becomes the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    size_t at; // the field changed, and its new byte
    uint8_t value;
    // The text expected directly after "no FAT file system: " in the message.
    const char* reason;
};

class BadBootSectorTest : public ImageProbeTest,
                          public ::testing::WithParamInterface<BadBootSector> {};

TEST_P(BadBootSectorTest, IsRefusedForTheParsersReason) {
    REQUIRE_TOOLS("mkfs.fat");
    const FatImage fat = MakeFatImage(Scratch("bare.img"), 16, Layout::Bare);
    {
        // The scope closes the stream, so the changed byte is in the file before Refusal opens it.
        std::fstream out(fat.file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(GetParam().at));
        out.put(static_cast<char>(GetParam().value));
    }
    const std::string refusal = Refusal(fat.file);
    EXPECT_NE(refusal.find(std::string("no FAT file system: ") + GetParam().reason),
              std::string::npos)
        << refusal;
}

// Each row spoils one byte of a valid boot sector. 0x0C is the high byte of the sector size, so
// 512 (00 02) becomes 768 (00 03), and 3 sectors per cluster is no power of two either. 0x23 is
// the top byte of the 32-bit sector count: a 1 there means at least 16777216 sectors, 8 GiB at 512
// bytes each, far more than the image has.
const BadBootSector kBadBootSectors[] = {
    {"BytesPerSector", 0x0C, 0x03, "invalid bytes per sector"},
    {"SectorsPerCluster", 0x0D, 3, "invalid sectors per cluster"},
    {"NoFats", 0x10, 0, "invalid reserved sectors or FAT count"},
    {"LargerThanItsVolume", 0x23, 0x01, "the file system is larger than its volume"},
};

INSTANTIATE_TEST_SUITE_P(Fields, BadBootSectorTest, ::testing::ValuesIn(kBadBootSectors),
                         [](const auto& info) { return std::string(info.param.name); });

// qemuFormat serves three times: as the output format for qemu-img, as the driver name the probe
// must arrive at, and as the test's name.
struct QemuCase {
    const char* qemuFormat;
    Container container;
};

class QemuImageTest : public ImageProbeTest, public ::testing::WithParamInterface<QemuCase> {};

// The image is told by its magic and opened through QEMU's own driver: the volume inside reads as
// in the raw image it was made from.
TEST_P(QemuImageTest, GoesThroughQemusDriver) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "qemu-img", "qemu-nbd");
    const FatImage fat = MakeFatImage(Scratch("raw.img"), 16, Layout::Partitioned);
    // No extension, so the format can only come from the content. The spaces check that the path
    // reaches qemu-nbd in one piece.
    const fs::path converted = Scratch("my old disk");
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", GetParam().qemuFormat, fat.file.string(),
             converted.string()});
    OpenImage image(converted);
    EXPECT_EQ(ProbeContainer(*image.source), GetParam().container);
    // Checked before the optional is dereferenced in the next statement.
    ASSERT_TRUE(platform::disk::QemuFormatOf(GetParam().container).has_value());
    EXPECT_EQ(std::string(platform::disk::QemuFormatOf(GetParam().container)->driver),
              GetParam().qemuFormat);
    // The stack is given the bare descriptor number, so image is declared before it and stays open
    // until the stack is gone.
    platform::disk::DiskStack stack(image.fd.get(), converted.string());
    // The offset counts within the disk inside the image, so it equals the partition's offset in
    // the raw file, wherever the container stores those bytes.
    EXPECT_EQ(stack.place().offset, fat.offset);
    EXPECT_EQ(stack.volume().Label(), "ZORVELIN");
    // Shows that qemu-nbd really served the volume and that the image was not read directly.
    EXPECT_NE(stack.qemu(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, QemuImageTest,
    ::testing::Values(QemuCase{"qcow2", Container::Qcow2}, QemuCase{"qcow", Container::Qcow},
                      QemuCase{"qed", Container::Qed}, QemuCase{"vdi", Container::Vdi},
                      QemuCase{"vmdk", Container::Vmdk}, QemuCase{"vhdx", Container::Vhdx},
                      QemuCase{"parallels", Container::Parallels}),
    [](const auto& info) { return std::string(info.param.qemuFormat); });

// Raw disks and VHDs go directly, without qemu-nbd.
TEST_F(ImageProbeTest, RawAndVhdGoDirectly) {
    // No QEMU format for a container is what marks it as read without a server; both kinds of VHD
    // belong here, unlike VHDX above.
    for (const Container container : {Container::Raw, Container::VhdFixed, Container::VhdDynamic})
        EXPECT_FALSE(platform::disk::QemuFormatOf(container).has_value());
}

} // namespace
} // namespace disk_test

// VHD images made by qemu-img, fixed and dynamic: read as the raw disk they came from, and
// written so that qemu-img reads back exactly what the same writes make of the raw disk.
#include <fcntl.h>

#include "platform/disk/DiskStack.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::Container;
using platform::disk::DiskStack;

struct NullJournal : platform::disk::InFlightJournal {
    void Begin(const platform::disk::InFlightRecord&) override {}
    void End() override {}
};

// The same writes, on any volume: replacements that need fresh clusters (the large one reaches
// past the blocks a dynamic VHD has allocated), a new file and an attribute.
void ApplyWrites(platform::disk::FatVolume& volume, const std::vector<uint8_t>& logo) {
    NullJournal journal;
    const platform::disk::DosTime stamp{0x2B2B, 0x6000};
    volume.ReplaceContent("WINDOWS/Logow.sys", logo, stamp, 0x20, journal);
    std::vector<uint8_t> large(5 << 20);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    volume.ReplaceContent("noarch.txt", large, stamp, 0x20, journal);
    volume.CreateFile("Program Files/New logo file.bmp", logo, stamp, 0x20, journal);
    volume.SetAttributes("readme.txt", 0x21);
}

class VhdImageTest : public ScratchTest,
                     public ::testing::WithParamInterface<std::tuple<const char*, Layout>> {};

TEST_P(VhdImageTest, ReadsAndWritesAsTheRawDisk) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy", "qemu-img", "fsck.fat");
    const FatImage raw = MakeFatImage(Scratch("raw.img"), 16, std::get<1>(GetParam()));
    PopulateSampleTree(raw, Scratch(""));
    const fs::path vhd = Scratch("disk.vhd");
    MustRun({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
             std::string("subformat=") + std::get<0>(GetParam()), raw.file.string(), vhd.string()});
    const std::vector<uint8_t> logo = WriteSample(Scratch("logo"), 129078, 77);
    const uintmax_t sizeBefore = fs::file_size(vhd);
    {
        OpenImage image(vhd);
        DiskStack stack(image.fd.get(), vhd.string());
        EXPECT_EQ(stack.container(), std::string(std::get<0>(GetParam())) == "fixed"
                                         ? Container::VhdFixed
                                         : Container::VhdDynamic);
        EXPECT_EQ(stack.place().offset, raw.offset);
        EXPECT_TRUE(Text(stack.volume().ReadFile("windows/logow.sys", 200000)) ==
                    MustRun(raw.Mtools("mtype", "WINDOWS/Logow.sys")));
        EXPECT_EQ(stack.volume().List("Many").size(), 40u);
        ApplyWrites(stack.volume(), logo);
    }
    {
        OpenVolume onRaw(raw);
        ApplyWrites(*onRaw.volume, logo);
    }
    const bool dynamic = std::string(std::get<0>(GetParam())) == "dynamic";
    EXPECT_EQ(fs::file_size(vhd) > sizeBefore, dynamic) << "appended blocks";
    // qemu-img reads the VHD back; the disk it holds is the raw disk with the same writes.
    const fs::path back = Scratch("back.img");
    MustRun({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd.string(), back.string()});
    std::vector<uint8_t> backBytes = ReadHostFile(back);
    const std::vector<uint8_t> rawBytes = ReadHostFile(raw.file);
    ASSERT_GE(backBytes.size(), rawBytes.size());
    EXPECT_TRUE(std::all_of(backBytes.begin() + static_cast<std::ptrdiff_t>(rawBytes.size()),
                            backBytes.end(), [](uint8_t b) { return b == 0; }));
    backBytes.resize(rawBytes.size());
    EXPECT_TRUE(backBytes == rawBytes);
    const FsckReport report = raw.Check();
    EXPECT_TRUE(report.clean) << report.output;
    EXPECT_TRUE(MustRun(raw.Mtools("mtype", "Program Files/New logo file.bmp")) == Text(logo));
    MustRun({"qemu-img", "info", "-f", "vpc", vhd.string()});
}

INSTANTIATE_TEST_SUITE_P(Kinds, VhdImageTest,
                         ::testing::Combine(::testing::Values("fixed", "dynamic"),
                                            ::testing::Values(Layout::Bare, Layout::Partitioned)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Layout::Bare ? "Bare"
                                                                             : "Partitioned");
                         });

} // namespace
} // namespace disk_test

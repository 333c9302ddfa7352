// One disk that the host reaches through three nodes: the image file, a loop device on it and
// the loop device's partition. Whichever node drive C: links to, the drive is locked, checked
// and watched as the one disk: a virtual machine or a mount on another node stops its writes,
// and a write through another node is seen. Needs root for the loop devices.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/disk/FatVolume.h"
#include "platform/disk/MediumUse.h"
#include "platform/error/PlatformError.h"
#include "platform/host/UniqueFd.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/ReplacingWriter.h"
#include "platform/rtl/SmallFile.h"
#include "support/DiskTestSupport.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;

using disk_test::FatImage;
using disk_test::MustRun;
using disk_test::Text;
using platform::IfMissing;

constexpr std::size_t kLogoBytes = 129078;

enum class Node { Image, Disk, Partition };

const char* NameOf(Node node) {
    switch (node) {
    case Node::Image:
        return "Image";
    case Node::Disk:
        return "Disk";
    case Node::Partition:
        return "Partition";
    }
    return "";
}

// Two nodes of the disk: the one drive C: links to, and the other one that the case uses.
struct NodePair {
    Node drive;
    Node other;
};

const NodePair kNodePairs[] = {
    {Node::Disk, Node::Partition},  {Node::Partition, Node::Disk}, {Node::Image, Node::Partition},
    {Node::Partition, Node::Image}, {Node::Disk, Node::Image},
};

std::string PairName(const ::testing::TestParamInfo<NodePair>& info) {
    return std::string(NameOf(info.param.drive)) + "Beside" + NameOf(info.param.other);
}

// The writes of every kind that the programs make on a drive.
const std::vector<std::uint8_t> kNewLogo(kLogoBytes, 'v');
const std::function<void()> kWrites[] = {
    [] { platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", kNewLogo); },
    [] { platform::ReplaceFile("C:\\WINDOWS\\Brand new.sys", kNewLogo, {IfMissing::Create}); },
    [] { platform::FileSetAttr("C:\\readme.txt", platform::faHidden); },
    [] { platform::CopyFile("C:\\UPPER.TXT", "C:\\WINDOWS\\LOGOS.SYS", false); },
};

class SameDiskTest : public disk_test::ScratchTest {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "losetup", "partx");
        image_ = disk_test::MakeFatImage(Scratch("disk.img"), 16, disk_test::Layout::Partitioned);
        disk_test::PopulateSampleTree(image_, Scratch(""));
        loop_.emplace(image_.file, true);
        REQUIRE_LOOP_DEVICE(*loop_);
    }

    fs::path PathOf(Node node) const {
        switch (node) {
        case Node::Image:
            return image_.file;
        case Node::Disk:
            return loop_->disk();
        case Node::Partition:
            return loop_->partition();
        }
        return {};
    }

    void LinkC(Node node) {
        const fs::path link = machine_.prefix() / "dosdevices" / "c:";
        fs::remove(link);
        fs::create_symlink(PathOf(node), link);
        platform::ResetMachine();
    }

    // QEMU reading the disk whole through a node, as a machine that starts does: it takes the
    // node's locks.
    disk_test::ToolRun QemuReads(Node node) const {
        const fs::path copy = Scratch("qemu-copy.img");
        fs::remove(copy);
        return disk_test::RunTool({"qemu-img", "convert", "-f", "raw", "-O", "raw",
                                   PathOf(node).string(), copy.string()});
    }

    // How refusals name the disk that drive C: links to.
    std::string Called(Node node) const {
        return (node == Node::Image ? "The disk image " : "The disk ") + PathOf(node).string();
    }

    void ExpectSound() const {
        const disk_test::FsckReport report = image_.Check();
        EXPECT_TRUE(report.clean) << report.output;
    }

    std::string Content(const std::string& onDrive) const {
        return MustRun(image_.Mtools("mtype", onDrive));
    }

    testing_support::TempMachine machine_;
    FatImage image_;
    std::optional<disk_test::LoopDevice> loop_;
};

// Each node leads to all three, so that a lock or a check made from any of them covers them all.
TEST_F(SameDiskTest, EveryNodeLeadsToTheWholeDisk) {
    std::vector<fs::path> expected;
    for (Node node : {Node::Image, Node::Disk, Node::Partition})
        expected.push_back(fs::canonical(PathOf(node)));
    std::sort(expected.begin(), expected.end());
    for (Node node : {Node::Image, Node::Disk, Node::Partition}) {
        const platform::UniqueFd fd(open(PathOf(node).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid()) << PathOf(node);
        std::vector<fs::path> found;
        for (const platform::disk::DiskNode& each :
             platform::disk::NodesOfDisk(fd.get(), PathOf(node).string()))
            found.push_back(fs::canonical(each.path));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << "from " << NameOf(node);
    }
}

class NodePairTest : public SameDiskTest, public ::testing::WithParamInterface<NodePair> {};

using HeldThroughAnotherNodeTest = NodePairTest;

// qemu-nbd serving the disk through the other node, as a running machine holds it: every write
// through the drive's node is refused by name, and made once the machine has ended.
TEST_P(HeldThroughAnotherNodeTest, WritesAreRefusedUntilTheMachineEnds) {
    REQUIRE_TOOLS("qemu-nbd");
    const auto [drive, other] = GetParam();
    LinkC(drive);
    ASSERT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys"));
    const std::vector<std::uint8_t> before = disk_test::ReadHostFile(image_.file);
    {
        const disk_test::QemuServing machine(PathOf(other), "raw", Scratch("nbd.sock"));
        ASSERT_TRUE(machine.holds()) << "qemu-nbd does not hold the disk: " << machine.Output();
        for (const std::function<void()>& write : kWrites) {
            const std::string refusal = disk_test::RefusalOf(write);
            EXPECT_TRUE(refusal.ends_with(Called(drive) +
                                          " is in use by a running virtual machine (through " +
                                          PathOf(other).string() + ")"))
                << refusal;
        }
        EXPECT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys")) << "reads go on";
    }
    EXPECT_TRUE(disk_test::ReadHostFile(image_.file) == before);
    for (const std::function<void()>& write : kWrites)
        EXPECT_EQ(disk_test::RefusalOf(write), "");
    ExpectSound();
    EXPECT_TRUE(Content("WINDOWS/Logow.sys") == Text(kNewLogo));
    EXPECT_TRUE(Content("WINDOWS/Brand new.sys") == Text(kNewLogo));
    EXPECT_TRUE(Content("WINDOWS/LOGOS.SYS") == Content("UPPER.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Nodes, HeldThroughAnotherNodeTest, ::testing::ValuesIn(kNodePairs),
                         PairName);

using LockedThroughEveryNodeTest = NodePairTest;

// QEMU's own tool, started on the other node while a write through the drive's node is between
// its steps, refuses the disk.
TEST_P(LockedThroughEveryNodeTest, QemuRefusesTheOtherNodeWhileAWriteIsUnderWay) {
    REQUIRE_TOOLS("qemu-img");
    const auto [drive, other] = GetParam();
    LinkC(drive);
    std::optional<disk_test::ToolRun> during;
    platform::disk::FatVolume::SetStepHook([&](platform::disk::FatVolume::Step step) {
        if (step == platform::disk::FatVolume::Step::Chained)
            during = QemuReads(other);
    });
    platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", kNewLogo);
    platform::disk::FatVolume::SetStepHook(nullptr);

    ASSERT_TRUE(during.has_value());
    EXPECT_NE(during->status, 0) << during->output;
    EXPECT_NE(during->output.find("lock"), std::string::npos) << during->output;
    const disk_test::ToolRun after = QemuReads(other);
    EXPECT_EQ(after.status, 0) << after.output;
    ExpectSound();
    EXPECT_TRUE(Content("WINDOWS/Logow.sys") == Text(kNewLogo));
}

INSTANTIATE_TEST_SUITE_P(Nodes, LockedThroughEveryNodeTest, ::testing::ValuesIn(kNodePairs),
                         PairName);

void ExpectBothWritten(const FatImage& image, const disk_test::TurnWrites& writes) {
    const disk_test::FsckReport report = image.Check();
    EXPECT_TRUE(report.clean) << report.output;
    const auto content = [&](const std::string& path) {
        return MustRun(image.Mtools("mtype", path));
    };
    EXPECT_TRUE(content("Their file.bin") == Text(writes.theirs));
    EXPECT_TRUE(content("WINDOWS/LOGOS.SYS") == Text(writes.theirs));
    EXPECT_TRUE(content("WINDOWS/Logow.sys") == Text(writes.ours));
    EXPECT_TRUE(content("Our file.bin") == Text(writes.ours));
}

using OpenOnOneNodeTest = NodePairTest;

// What the open drive reads and writes goes by the disk as it now is, not by the FAT, or the
// device's cached sectors, from before.
TEST_P(OpenOnOneNodeTest, SeesWhatAWriteThroughTheOtherNodeChanged) {
    const auto [drive, other] = GetParam();
    LinkC(drive);
    disk_test::TurnWrites writes;
    disk_test::WriteInTurnWithAnotherProgram(
        Scratch(""), [&] { LinkC(other); }, writes);
    ExpectBothWritten(image_, writes);
}

INSTANTIATE_TEST_SUITE_P(Nodes, OpenOnOneNodeTest, ::testing::ValuesIn(kNodePairs), PairName);

// A memory card (a block device with no file behind it): its node's time never changes, and
// only the kernel's count of the card's writes tells that another program wrote it.
TEST(CardTest, AnOpenDriveSeesAWriteThroughTheSameDevice) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy");
    const testing_support::TempMachine machine;
    const fs::path scratch = machine.prefix() / "scratch";
    fs::create_directories(scratch);
    FatImage image = disk_test::MakeFatImage(scratch / "card.img", 16, disk_test::Layout::Bare);
    disk_test::PopulateSampleTree(image, scratch);
    const disk_test::RamDisk card(image.file);
    if (!card.unavailable().empty())
        GTEST_SKIP() << card.unavailable();
    // The drive lets go of the card before the card is reset: the table of drives forgets its
    // volumes at its first use after a reset.
    struct ForgetDrives {
        ~ForgetDrives() {
            platform::ResetMachine();
            platform::FileExists("Z:\\");
        }
    } forget;
    const auto linkC = [&] {
        const fs::path link = machine.prefix() / "dosdevices" / "c:";
        fs::remove(link);
        fs::create_symlink(card.device(), link);
        platform::ResetMachine();
    };
    linkC();
    disk_test::TurnWrites writes;
    disk_test::WriteInTurnWithAnotherProgram(scratch, linkC, writes);
    card.CopyTo(image.file);
    ExpectBothWritten(image, writes);
}

// fusefat serves the partition's file system; its mount names no device number of the disk,
// and as its source either nothing or the partition.
struct FuseCase {
    Node drive;
    bool namesMedium;
};

class MountedByFuseTest : public SameDiskTest, public ::testing::WithParamInterface<FuseCase> {};

// Whichever node the drive links to, it reads but never writes, and says where the file system
// is mounted, or which program mounted it.
TEST_P(MountedByFuseTest, WritesAreRefusedThroughEveryNode) {
    const auto [drive, namesMedium] = GetParam();
    const disk_test::FuseMount mount(loop_->partition(), Scratch("mnt"), namesMedium);
    if (!mount.unavailable().empty())
        GTEST_SKIP() << mount.unavailable();
    LinkC(drive);
    const std::vector<std::uint8_t> before = disk_test::ReadHostFile(image_.file);
    EXPECT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys")) << "reads go on";
    const std::string mounted =
        PathOf(drive).string() + ": cannot be written: a file system on it is mounted " +
        (namesMedium ? "at " + Scratch("mnt").string() + ";" : std::string("by fusefat (process "));
    for (const std::function<void()>& write : kWrites) {
        const std::string refusal = disk_test::RefusalOf(write);
        EXPECT_NE(refusal.find(mounted), std::string::npos) << refusal;
        EXPECT_TRUE(refusal.ends_with("; unmount it first")) << refusal;
    }
    EXPECT_TRUE(disk_test::ReadHostFile(image_.file) == before);
}

INSTANTIATE_TEST_SUITE_P(Nodes, MountedByFuseTest,
                         ::testing::Values(FuseCase{Node::Partition, false},
                                           FuseCase{Node::Disk, false},
                                           FuseCase{Node::Image, false},
                                           FuseCase{Node::Image, true}),
                         [](const auto& info) {
                             return std::string(NameOf(info.param.drive)) +
                                    (info.param.namesMedium ? "MountNamingThePartition" : "");
                         });

// The kernel mounts a file system of the host from another partition of the disk, through the
// loop device on the image: the mount table names the partition's device number only, and the
// image, whichever name drive C: has, is never written meanwhile.
TEST(KernelMountTest, AMountOfALoopDevicesPartitionStopsWritesThroughTheImage) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy", "losetup", "partx", "mkfs.ext2", "mount");
    const testing_support::TempMachine machine;
    const fs::path scratch = machine.prefix() / "scratch";
    fs::create_directories(scratch);
    const FatImage image =
        disk_test::MakeFatImage(scratch / "disk.img", 16, disk_test::Layout::Partitioned);
    disk_test::PopulateSampleTree(image, scratch);
    const std::uint64_t end = image.offset + image.length;
    fs::resize_file(image.file, end + (8 << 20));
    const disk_test::ToolRun appended =
        disk_test::RunToolWithInput({"sfdisk", "-q", "--append", image.file.string()},
                                    "start=" + std::to_string(end / 512) + ", type=83\n");
    ASSERT_EQ(appended.status, 0) << appended.output;
    const disk_test::LoopDevice loop(image.file, true);
    REQUIRE_LOOP_DEVICE(loop);
    const fs::path other = loop.disk().string() + "p2";
    MustRun({"mkfs.ext2", "-q", other.string()});
    const fs::path point = scratch / "mnt";
    fs::create_directories(point);
    const disk_test::ToolRun mounted =
        disk_test::RunTool({"mount", other.string(), point.string()});
    if (mounted.status != 0)
        GTEST_SKIP() << "cannot mount " << other << ": " << mounted.output;
    struct Unmount {
        fs::path point;
        ~Unmount() {
            const disk_test::ToolRun unmounted = disk_test::RunTool({"umount", point.string()});
            EXPECT_EQ(unmounted.status, 0) << unmounted.output;
        }
    } unmount{point};

    for (const fs::path& drive : {image.file, loop.disk(), loop.partition()}) {
        const fs::path link = machine.prefix() / "dosdevices" / "c:";
        fs::remove(link);
        fs::create_symlink(drive, link);
        platform::ResetMachine();
        const std::vector<std::uint8_t> before = disk_test::ReadHostFile(image.file);
        for (const std::function<void()>& write : kWrites) {
            const std::string refusal = disk_test::RefusalOf(write);
            EXPECT_NE(refusal.find(drive.string() +
                                   ": cannot be written: a file system on it is mounted at " +
                                   point.string() + "; unmount it first"),
                      std::string::npos)
                << refusal;
        }
        EXPECT_TRUE(disk_test::ReadHostFile(image.file) == before) << drive;
    }
}

// The answer about mounts that a drive keeps between its writes: a mount of its image through a
// loop device made after it was asked, and the unmount after that, are each seen at the next
// question.
TEST(MountCheckTest, SeesAMountAndAnUnmountMadeSinceItWasAsked) {
    REQUIRE_TOOLS("losetup", "mkfs.ext2", "mount", "umount");
    const testing_support::TempMachine machine;
    const fs::path scratch = machine.prefix() / "scratch";
    const fs::path point = scratch / "mnt";
    fs::create_directories(point);
    const fs::path image = scratch / "disk.img";
    disk_test::WriteSample(image, 8 << 20, 0);
    MustRun({"mkfs.ext2", "-q", "-F", image.string()});
    const platform::UniqueFd fd(open(image.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const auto nodes = [&] { return platform::disk::NodesOfDisk(fd.get(), image.string()); };
    platform::disk::MountCheck check;
    EXPECT_EQ(check.MountedAt(nodes()), std::nullopt);
    const disk_test::LoopDevice loop(image, false);
    REQUIRE_LOOP_DEVICE(loop);
    EXPECT_EQ(check.MountedAt(nodes()), std::nullopt);
    const disk_test::ToolRun mounted =
        disk_test::RunTool({"mount", loop.disk().string(), point.string()});
    if (mounted.status != 0)
        GTEST_SKIP() << "cannot mount " << loop.disk() << ": " << mounted.output;
    EXPECT_EQ(check.MountedAt(nodes()), "at " + point.string());
    EXPECT_EQ(check.MountedAt(nodes()), "at " + point.string());
    const disk_test::ToolRun unmounted = disk_test::RunTool({"umount", point.string()});
    ASSERT_EQ(unmounted.status, 0) << unmounted.output;
    EXPECT_EQ(check.MountedAt(nodes()), std::nullopt);
}

} // namespace

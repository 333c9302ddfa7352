#include "DiskDriveFixture.h"

namespace {

using namespace disk_drive_test;

// --- An image that a virtual machine holds ----------------------------------------------------

class VirtualMachineTest : public DiskDriveKindTest {
  protected:
    const char* QemuFormat() const { return FormatOf(container_).format; }

    // QEMU reading the image whole, as a machine that starts does: it takes the image's locks.
    disk_test::ToolRun QemuReadsImage() const {
        const fs::path copy = Scratch("qemu-copy.img");
        fs::remove(copy);
        return disk_test::RunTool({"qemu-img", "convert", "-f", QemuFormat(), "-O", "raw",
                                   drive_.string(), copy.string()});
    }

    // qemu-nbd serving the image, as a running machine holds it, until the scope ends.
    std::unique_ptr<disk_test::QemuServing> ServeImage() {
        auto server =
            std::make_unique<disk_test::QemuServing>(drive_, QemuFormat(), Scratch("nbd.sock"));
        EXPECT_TRUE(server->holds()) << "qemu-nbd does not hold the image: " << server->Output();
        return server;
    }
};

struct HeldWrite {
    const char* name;
    std::function<bool()> write; // true when it was made
};

const std::vector<std::uint8_t> kNewLogo(kLogoBytes, 'v');

const HeldWrite kHeldWrites[] = {
    {"CopyFile",
     [] { return platform::CopyFile("D:\\logo.sys", "C:\\WINDOWS\\Logow.sys", false); }},
    {"ReplaceFile",
     [] {
         platform::ReplaceFile("C:\\UPPER.TXT", kNewLogo);
         return true;
     }},
    {"ReplaceFileCreating",
     [] {
         platform::ReplaceFile("C:\\WINDOWS\\Brand new.sys", kNewLogo, {IfMissing::Create});
         return true;
     }},
    {"FileSetAttr", [] { return platform::FileSetAttr("C:\\readme.txt", faHidden); }},
};

// The drive is opened before the machine starts, and written after it has ended.
TEST_P(VirtualMachineTest, WritesAreRefusedWhileQemuHoldsTheImage) {
    REQUIRE_TOOLS("qemu-nbd");
    MakeDrive(GetParam());
    WriteSample(MakeHostDriveD() / "logo.sys", kLogoBytes, 4);
    ASSERT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys"));
    const std::vector<std::uint8_t> before = DriveBytes();
    AwaitReleased();
    {
        const std::unique_ptr<disk_test::QemuServing> machine = ServeImage();
        for (const HeldWrite& row : kHeldWrites) {
            const std::string refusal = disk_test::RefusalOf([&] { row.write(); });
            EXPECT_NE(refusal.find(kInUse), std::string::npos) << row.name << ": " << refusal;
        }
        EXPECT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys")) << "reads go on";
        EXPECT_TRUE(DriveBytes() == before);
    }
    ASSERT_FALSE(disk_test::QemuLockHeld(drive_));
    for (const HeldWrite& row : kHeldWrites)
        EXPECT_TRUE(row.write()) << row.name;
    EXPECT_FALSE(DriveBytes() == before);
    ExpectSound();
    // The drive is still open, and holds no lock that would keep a machine from starting.
    EXPECT_FALSE(disk_test::QemuLockHeld(drive_));
    const disk_test::ToolRun reading = QemuReadsImage();
    EXPECT_EQ(reading.status, 0) << reading.output;
}

// QEMU's own tool, started while a write is between its steps, refuses the image.
TEST_P(VirtualMachineTest, QemuRefusesTheImageWhileAWriteIsUnderWay) {
    MakeDrive(GetParam());
    std::optional<disk_test::ToolRun> during;
    FatVolume::SetStepHook([&](FatVolume::Step step) {
        if (step == FatVolume::Step::Chained)
            during = QemuReadsImage();
    });
    platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", kNewLogo);
    FatVolume::SetStepHook(nullptr);

    ASSERT_TRUE(during.has_value());
    EXPECT_NE(during->status, 0) << during->output;
    EXPECT_NE(during->output.find("lock"), std::string::npos) << during->output;
    AwaitReleased();
    const disk_test::ToolRun after = QemuReadsImage();
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_TRUE(Content("WINDOWS/Logow.sys") == Text(kNewLogo));
}

// Another of our programs writing a raw image or a VHD (its exclusive lock where QEMU's shared
// ones go) is waited for a while, and then named for what it is, not taken for a virtual machine.
// An image in QEMU's formats takes turns by a lock of its own (below).
using OwnWriterTest = VirtualMachineTest;

TEST_P(OwnWriterTest, AWriterOfOursIsWaitedForAndNamed) {
    MakeDrive(GetParam());
    WriteSample(MakeHostDriveD() / "logo.sys", kLogoBytes, 4);
    ASSERT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys"));
    const std::vector<std::uint8_t> before = DriveBytes();
    platform::disk::DiskWriteLock::SetOwnWriterWait(std::chrono::milliseconds(50));
    {
        const platform::UniqueFd writer(open(drive_.c_str(), O_RDWR | O_CLOEXEC));
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 100;
        lock.l_len = 200;
        ASSERT_EQ(fcntl(writer.get(), F_OFD_SETLK, &lock), 0);
        for (const HeldWrite& row : kHeldWrites) {
            const std::string refusal = disk_test::RefusalOf([&] { row.write(); });
            EXPECT_TRUE(refusal.ends_with("The disk image " + drive_.string() +
                                          " is being written by another of Zorvelin's programs; "
                                          "try again once it has ended"))
                << row.name << ": " << refusal;
        }
    }
    platform::disk::DiskWriteLock::SetOwnWriterWait(std::chrono::seconds(20));
    EXPECT_TRUE(DriveBytes() == before);
    for (const HeldWrite& row : kHeldWrites)
        EXPECT_TRUE(row.write()) << row.name;
    ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(Drives, VirtualMachineTest,
                         ::testing::Values(kFat16Bare, kFat32Mbr, kFat16MbrVhdFixed,
                                           kFat32MbrVhdDynamic, kFat32MbrQcow2, kFat16MbrVdi),
                         KindName);
INSTANTIATE_TEST_SUITE_P(Drives, OwnWriterTest,
                         ::testing::Values(kFat16Bare, kFat32Mbr, kFat16MbrVhdFixed,
                                           kFat32MbrVhdDynamic),
                         KindName);

// Another of our programs writing an image in QEMU's formats has our own turn on it while its
// qemu-nbd holds QEMU's lock: a second volume on the image, opened meanwhile, reads it; its write
// waits for the turn (and names the program that has it when the wait runs out), and is made once
// the first program's qemu-nbd has let the image go. A machine that holds the image is still
// refused as one.
using QemuWriterTest = VirtualMachineTest;

TEST_P(QemuWriterTest, AWriteBesideAnotherOfOursWaitsForItsTurn) {
    REQUIRE_TOOLS("qemu-nbd");
    MakeDrive(GetParam());
    ASSERT_TRUE(platform::FileExists("C:\\WINDOWS\\Logow.sys"));
    const std::vector<std::uint8_t> theirs(kLogoBytes, 't');
    std::unique_ptr<platform::Volume> second;
    std::optional<std::string> shortWait;
    std::thread secondWriter;
    std::string secondRefusal;
    const platform::LocatedPath logos = *platform::Locate("C:\\WINDOWS\\LOGOS.SYS");
    FatVolume::SetStepHook([&](FatVolume::Step step) {
        if (step != FatVolume::Step::Chained || second)
            return;
        platform::disk::DiskWriteLock::SetOwnWriterWait(std::chrono::milliseconds(50));
        second = platform::MakeDiskVolume(drive_, 0, 'C');
        EXPECT_TRUE(second->Status(logos)) << "reads go on";
        shortWait = second->WriteRefusal();
        platform::disk::DiskWriteLock::SetOwnWriterWait(std::chrono::seconds(20));
        secondWriter = std::thread([&] {
            secondRefusal = disk_test::RefusalOf([&] { second->ReplaceFile(logos, theirs, {}); });
        });
    });
    platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", kNewLogo);
    if (secondWriter.joinable())
        secondWriter.join();
    FatVolume::SetStepHook(nullptr);
    platform::disk::DiskWriteLock::SetOwnWriterWait(std::chrono::seconds(20));

    ASSERT_TRUE(second);
    EXPECT_EQ(shortWait.value_or(""),
              "The disk image " + drive_.string() +
                  " is being written by another of Zorvelin's programs; try again once it has "
                  "ended");
    EXPECT_EQ(secondRefusal, "");
    ExpectSound();
    EXPECT_TRUE(Content("WINDOWS/Logow.sys") == Text(kNewLogo));
    EXPECT_TRUE(Content("WINDOWS/LOGOS.SYS") == Text(theirs));
    {
        const std::unique_ptr<disk_test::QemuServing> machine = ServeImage();
        EXPECT_EQ(second->WriteRefusal().value_or(""),
                  "The disk image " + drive_.string() + " is in use by a running virtual machine");
    }
    second.reset();
}

INSTANTIATE_TEST_SUITE_P(Drives, QemuWriterTest, ::testing::Values(kFat32MbrQcow2, kFat16MbrVdi),
                         KindName);

} // namespace

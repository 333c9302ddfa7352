#include "DiskDriveFixture.h"

namespace {

using namespace disk_drive_test;

// --- Writes -----------------------------------------------------------------------------------

using DriveWriteTest = DiskDriveKindTest;

struct CopyCase {
    const char* source;   // on D:, a host directory, or on C: itself
    int sourceAttributes; // given to a source on D: first
    const char* target;
    const char* stored; // the target as mtools names it
};

const CopyCase kCopies[] = {
    {"D:\\plain.sys", 0, "c:\\windows\\LOGOW.SYS", "WINDOWS/Logow.sys"},
    {"D:\\readonly.sys", faReadOnly, "C:\\upper.txt", "UPPER.TXT"},
    {"D:\\hidden system.sys", faHidden | faSysFile, "C:\\NOARCH.TXT", "noarch.txt"},
    {"C:\\SYSTEM.DAT", 0, "C:\\Program Files\\Accessories Long Name\\X",
     "Program Files/Accessories Long Name/x"},
    {"D:\\plain.sys", 0, "C:\\WINDOWS\\A brand new logo file.sys",
     "WINDOWS/A brand new logo file.sys"},
};

// The copy takes the source's data and DOS attributes; a file of the host has the archive bit.
TEST_P(DriveWriteTest, CopyFileTakesTheSourcesDataAndAttributes) {
    MakeDrive(GetParam());
    const fs::path hostD = MakeHostDriveD();
    std::uint8_t seed = 100;
    for (const CopyCase& row : kCopies) {
        SCOPED_TRACE(std::string(row.source) + " to " + row.target);
        const std::string source = row.source;
        std::string data;
        if (source.starts_with("D:")) {
            data = Text(WriteSample(hostD / source.substr(3), kLogoBytes + seed, seed));
            ++seed;
            ASSERT_TRUE(platform::FileSetAttr(source, row.sourceAttributes));
            ASSERT_EQ(platform::FileGetAttr(source), faArchive | row.sourceAttributes);
        } else {
            data = Content(source.substr(3));
        }
        const int attributes = platform::FileGetAttr(source);

        EXPECT_TRUE(platform::CopyFile(source, row.target, false));

        EXPECT_EQ(Shown(Current(), row.stored),
                  (MtoolsEntry{LeafOf(row.stored), data.size(), attributes}));
        EXPECT_TRUE(Content(row.stored) == data);
        ExpectSound();
    }
}

struct CopyRefusal {
    const char* why;
    const char* source;
    const char* target;
    bool failIfExists = false;
    platform::SizeWindow accepted = {};
};

const CopyRefusal kCopyRefusals[] = {
    {"a read-only target", "D:\\plain.sys", "C:\\readonly.ini"},
    {"a hidden target", "D:\\plain.sys", "C:\\HIDDEN.SYS"},
    {"a hidden system target", "D:\\plain.sys", "C:\\system.dat"},
    {"an existing target, asked to fail", "D:\\plain.sys", "C:\\UPPER.TXT", true},
    {"the same file", "C:\\UPPER.TXT", "c:\\upper.txt"},
    {"the same file by another path", "C:\\WINDOWS\\Logow.sys", "C:\\Many\\..\\windows\\LOGOW.SYS"},
    {"a directory for a target", "D:\\plain.sys", "C:\\WINDOWS"},
    {"the root for a target", "D:\\plain.sys", "C:\\"},
    {"a directory that is not there", "D:\\plain.sys", "C:\\Missing\\plain.sys"},
    {"a source that is not there", "C:\\missing.sys", "C:\\UPPER.TXT"},
    {"a directory for a source", "C:\\WINDOWS\\System", "C:\\UPPER.TXT"},
    {"a source too small", "C:\\UPPER.TXT", "C:\\readme.txt", false, {kLogoBytes, 131000}},
};

// Refused copies return false without a word and leave the image as it was.
TEST_P(DriveWriteTest, CopyFileRefusesAsWindowsDoesAndWritesNothing) {
    MakeDrive(GetParam());
    WriteSample(MakeHostDriveD() / "plain.sys", kLogoBytes, 7);
    const std::vector<std::uint8_t> before = DriveBytes();
    for (const CopyRefusal& row : kCopyRefusals) {
        SCOPED_TRACE(row.why);
        bool copied = true;
        EXPECT_EQ(disk_test::RefusalOf([&] {
                      copied = platform::CopyFile(row.source, row.target, row.failIfExists,
                                                  row.accepted);
                  }),
                  "");
        EXPECT_FALSE(copied);
    }
    EXPECT_TRUE(DriveBytes() == before);
}

struct AttributeChange {
    const char* path;
    int attributes;
    const char* stored; // as mtools names it; nothing for a path whose change is refused
    int expected;       // what FileGetAttr and mattrib then tell
};

// Applied in this order on one image.
const AttributeChange kAttributeChanges[] = {
    {"C:\\README.TXT", faReadOnly, "readme.txt", faArchive | faReadOnly},
    {"c:\\readme.txt", faHidden | faSysFile, "readme.txt", faArchive | faHidden | faSysFile},
    {"C:\\readme.txt", 0, "readme.txt", faArchive},
    {"C:\\noarch.txt", faReadOnly | faArchive, "noarch.txt", faReadOnly},
    {"C:\\SYSTEM.DAT", 0, "system.dat", faArchive},
    {"C:\\readonly.ini", faHidden, "readonly.ini", faArchive | faHidden},
    {"C:\\windows", faReadOnly | faHidden, "WINDOWS", faDirectory | faHidden},
    {"C:\\Windows\\System\\A.B.C.D", faAnyFile, "WINDOWS/System/a.b.c.d",
     faArchive | faReadOnly | faHidden | faSysFile},
    {"C:\\WINDOWS", 0, "WINDOWS", faDirectory},
    {"C:\\missing.txt", faHidden, nullptr, -1},
    {"C:\\", faHidden, nullptr, faDirectory},
};

TEST_P(DriveWriteTest, FileSetAttrSetsExactlyReadOnlyHiddenAndSystem) {
    MakeDrive(GetParam());
    for (const AttributeChange& row : kAttributeChanges) {
        SCOPED_TRACE(std::string(row.path) + " to " + std::to_string(row.attributes));
        const std::vector<std::uint8_t> before = DriveBytes();
        EXPECT_EQ(platform::FileSetAttr(row.path, row.attributes), row.stored != nullptr);
        EXPECT_EQ(platform::FileGetAttr(row.path), row.expected);
        if (!row.stored) {
            EXPECT_TRUE(DriveBytes() == before);
            continue;
        }
        const std::optional<MtoolsEntry> shown = Shown(Current(), row.stored);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->attributes, row.expected);
        ExpectSound();
    }
}

struct Replacement {
    const char* path;
    IfMissing ifMissing;
    std::size_t size;
    const char* stored;    // as mtools names it afterwards
    const char* shortName; // the line of mdir -a starts with it
    int attributes;
};

const Replacement kReplacements[] = {
    {"c:\\windows\\LOGOW.sys", IfMissing::Refuse, kLogoBytes, "WINDOWS/Logow.sys", "LOGOW    SYS",
     faArchive},
    {"C:\\SYSTEM.DAT", IfMissing::Refuse, 3000, "system.dat", "system   dat",
     faArchive | faHidden | faSysFile},
    {"C:\\READONLY.INI", IfMissing::Refuse, 40, "readonly.ini", "readonly ini",
     faArchive | faReadOnly},
    {"C:\\WINDOWS\\logos.sys", IfMissing::Refuse, kLogoBytes, "WINDOWS/LOGOS.SYS", "LOGOS    SYS",
     faArchive},
    {"C:\\upper.txt", IfMissing::Refuse, 0, "UPPER.TXT", "UPPER    TXT", faArchive},
    {"C:\\Windows\\Long Name Picture.bmp", IfMissing::Create, kLogoBytes,
     "WINDOWS/Long Name Picture.bmp", "LONGNA~1 BMP", faArchive},
    {"C:\\Program Files\\Accessories Long Name\\NEWFILE.TXT", IfMissing::Create, 100,
     "Program Files/Accessories Long Name/NEWFILE.TXT", "NEWFILE  TXT", faArchive},
    {"C:\\WINDOWS\\Long Name Picture 2.bmp", IfMissing::Create, 1000,
     "WINDOWS/Long Name Picture 2.bmp", "LONGNA~2 BMP", faArchive},
    {"C:\\many\\One more file with a long name.txt", IfMissing::Create, 5000,
     "Many/One more file with a long name.txt", "ONEMOR~1 TXT", faArchive},
};

// A replacement keeps the file's name and attributes; a new file gets a long name with the
// Windows 98 alias, or none when its name is its own short name.
TEST_P(DriveWriteTest, ReplaceFileWritesWhatMtoolsReadsBack) {
    MakeDrive(GetParam());
    std::uint8_t seed = 50;
    for (const Replacement& row : kReplacements) {
        SCOPED_TRACE(row.path);
        const std::vector<std::uint8_t> data = WriteSample(Scratch("new"), row.size, seed++);

        platform::ReplaceFile(row.path, data, {row.ifMissing});

        const FatImage image = Current();
        EXPECT_EQ(Shown(image, row.stored),
                  (MtoolsEntry{LeafOf(row.stored), row.size, row.attributes}));
        const std::string line = disk_test::MdirLine(image, ParentOf(row.stored), row.shortName);
        EXPECT_TRUE(line.starts_with(row.shortName)) << line;
        EXPECT_TRUE(Content(row.stored) == Text(data));
        EXPECT_TRUE(platform::ReadSmallFile(row.path, 1 << 20) == data);
        ExpectSound();
    }
    EXPECT_EQ(platform::VolumeOf('C')->FreeBytes(), disk_test::MtoolsFreeBytes(Current()));
}

TEST_P(DriveWriteTest, ReplaceFileRefusesWhatIsNoFileAndWritesNothing) {
    MakeDrive(GetParam());
    const std::vector<std::uint8_t> before = DriveBytes();
    const std::vector<std::uint8_t> data(100, 'n');
    const std::pair<const char*, IfMissing> refused[] = {
        {"C:\\WINDOWS\\missing.sys", IfMissing::Refuse},
        {"C:\\Missing\\new.sys", IfMissing::Create},
        {"C:\\WINDOWS", IfMissing::Create},
        {"C:\\", IfMissing::Create},
        {"C:\\WINDOWS\\Logow.sys\\new.sys", IfMissing::Create},
    };
    for (const auto& [path, ifMissing] : refused)
        EXPECT_THROW(platform::ReplaceFile(path, data, {ifMissing}), platform::FileWriteError)
            << path;
    EXPECT_TRUE(DriveBytes() == before);
}

// Waits until a write made now would stamp a file with a later time than the image has: what
// another program writes from then on changes the image's time.
void AwaitLaterFileTime(const fs::path& image, const fs::path& probe) {
    for (int attempt = 0; attempt < 100000; ++attempt) {
        std::ofstream(probe) << attempt;
        if (fs::last_write_time(probe) > fs::last_write_time(image))
            return;
    }
    ADD_FAILURE() << "the file system's clock does not move";
}

// The drive stays open (as in the window) while another program writes the image (another run,
// or the virtual machine, between two of our writes): what this volume writes and reads then
// goes by the image as it now is.
TEST_P(DriveWriteTest, AnOpenDriveSeesWhatAnotherProgramWroteMeanwhile) {
    MakeDrive(GetParam());
    AwaitLaterFileTime(drive_, Scratch("clock"));
    disk_test::TurnWrites writes;
    // The other program writes once the qemu-nbd that served our reads has let the image go.
    disk_test::WriteInTurnWithAnotherProgram(
        Scratch(""),
        [this] {
            platform::ResetMachine();
            AwaitReleased();
        },
        writes);
    const std::vector<std::uint8_t>& theirs = writes.theirs;
    const std::vector<std::uint8_t>& ours = writes.ours;

    ExpectSound();
    EXPECT_TRUE(Content("Their file.bin") == Text(theirs));
    EXPECT_TRUE(Content("WINDOWS/LOGOS.SYS") == Text(theirs));
    EXPECT_TRUE(Content("WINDOWS/Logow.sys") == Text(ours));
    EXPECT_TRUE(Content("Our file.bin") == Text(ours));
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveWriteTest, ::testing::ValuesIn(kEveryDrive), KindName);

// A machine that writes a VMDK's extent and leaves its descriptor as it was (its bytes and its
// time): a drive that stays open reads what the extent now holds.
TEST_F(DiskDriveTest, AnOpenDriveSeesAWriteToAVmdkExtentAlone) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "qemu-img", "qemu-nbd");
    MakeDrive(kFat16MbrVmdkExtents);
    const std::string before = Text(platform::ReadSmallFile("C:\\WINDOWS\\LOGOS.SYS", 1 << 20));
    ASSERT_EQ(before, Content("WINDOWS/LOGOS.SYS"));
    AwaitReleased();
    const std::vector<std::uint8_t> descriptor = DriveBytes();
    struct stat described {};
    ASSERT_EQ(stat(drive_.c_str(), &described), 0);

    FatImage written = Current();
    const std::vector<std::uint8_t> theirs = WriteSample(Scratch("theirs.sys"), 3000, 77);
    MustRun({"mcopy", "-o", "-i", disk_test::MtoolsImage(written.file, written.offset),
             Scratch("theirs.sys").string(), "::/WINDOWS/LOGOS.SYS"});
    MustRun({"qemu-img", "convert", "-n", "-f", "raw", "-O", "vmdk", written.file.string(),
             drive_.string()});
    std::ofstream(drive_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    const timespec times[] = {described.st_atim, described.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, drive_.c_str(), times, 0), 0);
    ASSERT_TRUE(Content("WINDOWS/LOGOS.SYS") == Text(theirs)) << "the extent was not written";

    EXPECT_TRUE(Text(platform::ReadSmallFile("C:\\WINDOWS\\LOGOS.SYS", 1 << 20)) == Text(theirs));
    ExpectSound();
}

} // namespace

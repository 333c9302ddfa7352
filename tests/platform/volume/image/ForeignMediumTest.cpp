/*
 * Runs file calls on a drive C: whose medium cannot be used and compares the refusal text with
 * what is expected. A table pairs each medium's maker with a fragment of its refusal. The
 * parameterized test builds the medium, links it as C:, keeps a copy of its bytes, runs reads and
 * writes against it and compares the bytes at the end. A separate test hides the external programs
 * by changing PATH and expects one exact message.
 */
#include "DiskDriveFixture.h"

namespace {

using namespace disk_drive_test;

// --- Media that are refused -------------------------------------------------------------------

struct ForeignMedium {
    const char* name;
    // Makes the medium at the path.
    std::function<void(const fs::path&)> make;
    const char* named; // how the refusal names it
    bool advice;       // it says how to make a raw copy
};

// The partition is only an entry in the table: no file system is made inside it. A failing sfdisk
// is recorded as a test failure, but the caller goes on.
void MakePartitionTable(const fs::path& file, const std::string& script) {
    std::ofstream{file};
    // sfdisk needs the space to exist beforehand. 8 MiB is 16384 sectors of 512 bytes, so a
    // partition of 8192 sectors from sector 2048 ends at 10239 and fits.
    fs::resize_file(file, 8 << 20);
    const disk_test::ToolRun run =
        disk_test::RunToolWithInput({"sfdisk", "-q", file.string()}, script);
    EXPECT_EQ(run.status, 0) << run.output;
}

// The returned function keeps only the pointer, so the format must outlive it, as a string literal
// does.
std::function<void(const fs::path&)> QemuImage(const char* format) {
    return [format](const fs::path& file) {
        MustRun({"qemu-img", "create", "-q", "-f", format, file.string(), "16M"});
    };
}

const ForeignMedium kForeignMedia[] = {
    {"Text",
     [](const fs::path& file) {
         std::ofstream out(file);
         // 200 lines of 38 bytes make 7600 bytes, enough to get past the "too small" refusal that
         // four bytes meet.
         for (int line = 0; line < 200; ++line)
             out << "This file holds no disk image at all.\n";
     },
     "neither a FAT file system nor a disk with a partition table", false},
    {"TooSmall", [](const fs::path& file) { std::ofstream(file) << "tiny"; },
     "too small to hold a file system", false},
    {"Empty", [](const fs::path& file) { std::ofstream{file}; }, "too small to hold a file system",
     false},
    // Read through QEMU's driver, and found empty.
    {"Qcow2", QemuImage("qcow2"), "neither a FAT file system nor a disk", false},
    {"Vdi", QemuImage("vdi"), "neither a FAT file system nor a disk", false},
    {"Vmdk", QemuImage("vmdk"), "neither a FAT file system nor a disk", false},
    {"Vhdx", QemuImage("vhdx"), "neither a FAT file system nor a disk", false},
    {"Gpt",
     [](const fs::path& file) {
         MakePartitionTable(file, "label: gpt\nstart=2048, size=8192, "
                                  "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
     },
     "a GPT disk", false},
    {"MbrWithoutFat",
     [](const fs::path& file) {
         // sfdisk reads the type as hexadecimal, hence 0x83 in the expected text.
         MakePartitionTable(file, "label: dos\nstart=2048, size=8192, type=83\n");
     },
     "a disk without a FAT partition (partition types: 0x83)", false},
};

class ForeignMediumTest : public DiskDriveTest,
                          public ::testing::WithParamInterface<ForeignMedium> {};

// Every service that touches the drive says what the medium is; nothing is written to it.
TEST_P(ForeignMediumTest, IsRefusedByNameAndLeftAsItWas) {
    REQUIRE_TOOLS("qemu-img", "sfdisk");
    const fs::path medium = Scratch(std::string("medium.") + GetParam().name);
    GetParam().make(medium);
    LinkDrive('c', medium);
    const std::vector<std::uint8_t> before = ReadHostFile(medium);
    const fs::path hostD = MakeHostDriveD();
    WriteSample(hostD / "logo.sys", kLogoBytes, 1);
    const std::vector<std::uint8_t> data(10, 'x');

    const std::function<void()> uses[] = {
        [] { platform::FileExists("C:\\WINDOWS\\Logow.sys"); },
        [] { platform::DirectoryExists("C:\\"); },
        [] {
            platform::FileSearch search;
            search.FindFirst("C:\\*.*", faAnyFile);
        },
        [] { platform::ReadSmallFile("C:\\WINDOWS\\Logow.sys", 1 << 20); },
        [&] { platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", data, {IfMissing::Create}); },
        [] { platform::FileSetAttr("C:\\WINDOWS\\Logow.sys", 0); },
        [] { platform::CopyFile("D:\\logo.sys", "C:\\Logow.sys", false); },
    };
    for (const std::function<void()>& use : uses) {
        const std::string refusal = disk_test::RefusalOf(use);
        // The message must begin with the path of the medium itself, not with the drive letter.
        EXPECT_TRUE(refusal.starts_with(medium.string() + ": ")) << refusal;
        EXPECT_NE(refusal.find(GetParam().named), std::string::npos) << refusal;
        // Comparing two truth values checks both ways: where advice is false, the hint must be
        // absent.
        EXPECT_EQ(refusal.find("qemu-img convert -O raw") != std::string::npos, GetParam().advice)
            << refusal;
    }
    EXPECT_TRUE(ReadHostFile(medium) == before);
}

// The names become part of the test names, so they must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Media, ForeignMediumTest, ::testing::ValuesIn(kForeignMedia),
                         [](const auto& info) { return std::string(info.param.name); });

// Without qemu-nbd, an image in a format of QEMU is refused with the package that brings it.
TEST_F(DiskDriveTest, AQemuImageWithoutQemuNbdNamesThePackage) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "qemu-img");
    MakeDrive(kFat32MbrQcow2);
    // Copied into a string because setenv may invalidate the pointer that getenv returns.
    const std::string path = std::getenv("PATH");
    const fs::path empty = Scratch("no-programs");
    fs::create_directories(empty);
    // Comes after MakeDrive, which still needs its tools; an empty directory as the whole PATH
    // leaves no program to be found.
    setenv("PATH", empty.c_str(), 1);
    const std::string refusal =
        disk_test::RefusalOf([] { platform::FileExists("C:\\WINDOWS\\Logow.sys"); });
    // PATH belongs to the whole process, so it is restored before the check for the sake of later
    // tests.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(refusal, drive_.string() +
                           ": a QEMU qcow2 image, which is opened through qemu-nbd: install the "
                           "package qemu-utils");
}

} // namespace

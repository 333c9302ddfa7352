// The platform's file services on a drive whose link leads to a disk image: what they report is
// what mtools shows, what they write fsck.fat finds sound and mtools reads back, and what they
// must not write (other formats, file systems that are not sound, an image that a virtual
// machine holds) is left byte for byte as it was.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/DiskVolume.h"
#include "platform/FileServices.h"
#include "platform/PlatformError.h"
#include "platform/Prefix.h"
#include "platform/ReplacingWriter.h"
#include "platform/SmallFile.h"
#include "platform/UniqueFd.h"
#include "platform/Volume.h"
#include "platform/disk/FatVolume.h"
#include "platform/disk/MediumUse.h"
#include "support/DiskTestSupport.h"
#include "support/TempMachine.h"

namespace {

namespace fs = std::filesystem;

using disk_test::FatImage;
using disk_test::FsckReport;
using disk_test::Layout;
using disk_test::MtoolsEntry;
using disk_test::MtoolsListing;
using disk_test::MustRun;
using disk_test::ReadHostFile;
using disk_test::Text;
using disk_test::WriteSample;
using platform::faAnyFile;
using platform::faArchive;
using platform::faDirectory;
using platform::faHidden;
using platform::faReadOnly;
using platform::faSysFile;
using platform::IfMissing;
using platform::disk::FatVolume;

constexpr const char* kCheckTheDisk = "check the disk";
constexpr const char* kInUse = "is in use by a running virtual machine";
constexpr std::size_t kLogoBytes = 129078;

enum class Container { Raw, VhdFixed, VhdDynamic, Qcow2, Vdi, Vmdk, VmdkExtents, Vhdx };

// qemu-img's format of the container, and the options that make it.
struct QemuImgFormat {
    const char* format;
    const char* options;
};
QemuImgFormat FormatOf(Container container) {
    switch (container) {
    case Container::Raw:
        return {"raw", ""};
    case Container::VhdFixed:
        return {"vpc", "subformat=fixed"};
    case Container::VhdDynamic:
        return {"vpc", "subformat=dynamic"};
    case Container::Qcow2:
        return {"qcow2", ""};
    case Container::Vdi:
        return {"vdi", ""};
    case Container::Vmdk:
        return {"vmdk", ""};
    case Container::VmdkExtents:
        return {"vmdk", "subformat=twoGbMaxExtentSparse"};
    case Container::Vhdx:
        return {"vhdx", ""};
    }
    return {"raw", ""};
}

// The formats that QEMU's driver opens, through qemu-nbd, and that qemu-img checks.
bool ServedByQemu(Container container) {
    return FormatOf(container).format != std::string("raw") &&
           FormatOf(container).format != std::string("vpc");
}

struct DriveKind {
    const char* name;
    int fatBits;
    Layout layout;
    Container container = Container::Raw;
};

const DriveKind kFat12Bare{"Fat12Bare", 12, Layout::Bare};
const DriveKind kFat12Mbr{"Fat12Mbr", 12, Layout::Partitioned};
const DriveKind kFat16Bare{"Fat16Bare", 16, Layout::Bare};
const DriveKind kFat16Mbr{"Fat16Mbr", 16, Layout::Partitioned};
const DriveKind kFat32Bare{"Fat32Bare", 32, Layout::Bare};
const DriveKind kFat32Mbr{"Fat32Mbr", 32, Layout::Partitioned};
const DriveKind kFat16MbrVhdFixed{"Fat16MbrVhdFixed", 16, Layout::Partitioned, Container::VhdFixed};
const DriveKind kFat32MbrVhdDynamic{"Fat32MbrVhdDynamic", 32, Layout::Partitioned,
                                    Container::VhdDynamic};
const DriveKind kFat12BareVhdDynamic{"Fat12BareVhdDynamic", 12, Layout::Bare,
                                     Container::VhdDynamic};
const DriveKind kFat32MbrQcow2{"Fat32MbrQcow2", 32, Layout::Partitioned, Container::Qcow2};
const DriveKind kFat16MbrVdi{"Fat16MbrVdi", 16, Layout::Partitioned, Container::Vdi};
const DriveKind kFat12BareVmdk{"Fat12BareVmdk", 12, Layout::Bare, Container::Vmdk};
const DriveKind kFat16MbrVhdx{"Fat16MbrVhdx", 16, Layout::Partitioned, Container::Vhdx};
// A descriptor and a file of each extent, as VMware writes them.
const DriveKind kFat16MbrVmdkExtents{"Fat16MbrVmdkExtents", 16, Layout::Partitioned,
                                     Container::VmdkExtents};

const DriveKind kEveryDrive[] = {kFat12Bare,        kFat12Mbr,           kFat16Bare,
                                 kFat16Mbr,         kFat32Bare,          kFat32Mbr,
                                 kFat16MbrVhdFixed, kFat32MbrVhdDynamic, kFat12BareVhdDynamic,
                                 kFat32MbrQcow2,    kFat16MbrVdi,        kFat12BareVmdk,
                                 kFat16MbrVhdx};

std::string KindName(const ::testing::TestParamInfo<DriveKind>& info) {
    return info.param.name;
}

// The directories of the sample tree, as mtools names them.
const char* const kSampleDirectories[] = {
    "",    "WINDOWS", "WINDOWS/System", "Program Files", "Program Files/Accessories Long Name",
    "Many"};

// "WINDOWS/Logow.sys" as the program writes it on drive C:.
std::string OnC(const std::string& onDrive) {
    std::string path = "C:\\" + onDrive;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Every ASCII letter in the other case, so that a lookup matches neither the stored name nor
// its upper-case form.
std::string SwappedCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string ParentOf(const std::string& onDrive) {
    const std::size_t slash = onDrive.rfind('/');
    return slash == std::string::npos ? std::string() : onDrive.substr(0, slash);
}

std::string LeafOf(const std::string& onDrive) {
    return onDrive.substr(onDrive.rfind('/') + 1);
}

std::optional<MtoolsEntry> Shown(const FatImage& image, const std::string& onDrive) {
    for (const MtoolsEntry& entry : MtoolsListing(image, ParentOf(onDrive)))
        if (entry.name == LeafOf(onDrive))
            return entry;
    return std::nullopt;
}

// What a directory search reports, in its order.
std::vector<MtoolsEntry> Search(const std::string& pattern, int attributes) {
    std::vector<MtoolsEntry> found;
    platform::FileSearch search;
    for (bool more = search.FindFirst(pattern, attributes); more; more = search.FindNext())
        found.push_back({search.Current().Name, search.Current().Size, search.Current().Attr});
    return found;
}

// A test with its own machine whose drive C: is an image of the sample tree.
class DiskDriveTest : public disk_test::ScratchTest {
  protected:
    // Makes the image, fills it with the sample tree, lets `prepare` change it through mtools,
    // puts it into its container and links drive C: to it.
    void MakeDrive(const DriveKind& kind,
                   const std::function<void(const FatImage&)>& prepare = nullptr) {
        raw_ = disk_test::MakeFatImage(Scratch("disk.img"), kind.fatBits, kind.layout);
        disk_test::PopulateSampleTree(raw_, Scratch(""));
        if (prepare)
            prepare(raw_);
        container_ = kind.container;
        drive_ = raw_.file;
        if (container_ != Container::Raw) {
            const QemuImgFormat format = FormatOf(container_);
            drive_ = Scratch(std::string("disk.") + format.format);
            std::vector<std::string> convert = {"qemu-img", "convert", "-f",
                                                "raw",      "-O",      format.format};
            if (*format.options)
                convert.insert(convert.end(), {"-o", format.options});
            convert.insert(convert.end(), {raw_.file.string(), drive_.string()});
            MustRun(convert);
        }
        LinkDrive('c', drive_);
    }

    void LinkDrive(char letter, const fs::path& target) {
        const fs::path link = machine_.prefix() / "dosdevices" / (std::string(1, letter) + ":");
        fs::remove(link);
        fs::create_symlink(target, link);
        platform::ResetMachine();
    }

    // Drive D: is a directory of the host, holding the sources of copies.
    fs::path MakeHostDriveD() {
        const fs::path root = Scratch("host-d");
        fs::create_directories(root);
        LinkDrive('d', root);
        return root;
    }

    // The file system as the drive now holds it, for mtools and fsck.fat: the raw image itself,
    // or a raw copy that qemu-img makes of the image in its format.
    FatImage Current() const {
        if (container_ == Container::Raw)
            return raw_;
        AwaitReleased();
        FatImage copy = raw_;
        copy.file = Scratch("current.img");
        fs::remove(copy.file);
        MustRun({"qemu-img", "convert", "-f", FormatOf(container_).format, "-O", "raw",
                 drive_.string(), copy.file.string()});
        return copy;
    }

    // The file system is sound, and so is the image's own format for qemu-img.
    void ExpectSound() const {
        AwaitReleased();
        if (ServedByQemu(container_))
            MustRun(
                {"qemu-img", "check", "-q", "-f", FormatOf(container_).format, drive_.string()});
        const FsckReport report = Current().Check();
        EXPECT_TRUE(report.clean) << report.output;
    }

    // The program's qemu-nbd lets the image go a moment after its last use.
    void AwaitReleased() const {
        if (ServedByQemu(container_)) {
            EXPECT_TRUE(disk_test::AwaitQemuLockFree(drive_));
        }
    }

    std::string Content(const std::string& onDrive) const {
        return MustRun(Current().Mtools("mtype", onDrive));
    }

    std::vector<std::uint8_t> DriveBytes() const { return ReadHostFile(drive_); }

    testing_support::TempMachine machine_;
    FatImage raw_;
    fs::path drive_;
    Container container_ = Container::Raw;
};

class DiskDriveKindTest : public DiskDriveTest, public ::testing::WithParamInterface<DriveKind> {
  protected:
    void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "qemu-img"); }
};

// --- What the drive reports -------------------------------------------------------------------

struct SearchCase {
    const char* directory; // as mtools names it
    const char* pattern;   // as the program writes it
    int attributes;
    // The names that the mask takes, before the attribute set selects; nothing: every name.
    std::optional<std::vector<std::string>> names;
};

const SearchCase kSearches[] = {
    {"", "C:\\*.*", faAnyFile, std::nullopt},
    {"", "c:\\*.*", 0, std::nullopt},
    {"", "C:\\*.*", faDirectory, std::nullopt},
    {"", "C:\\*.*", faHidden, std::nullopt},
    {"", "C:\\*.*", faHidden | faSysFile, std::nullopt},
    {"", "C:\\*.SYS", faHidden, {{"hidden.sys"}}},
    {"", "C:\\*.sys", faArchive, {{"hidden.sys"}}},
    {"", "C:\\*.", faDirectory, {{"WINDOWS", "Program Files", "Many"}}},
    {"", "C:\\mixed case file.BMP", 0, {{"Mixed Case File.bmp"}}},
    {"WINDOWS", "c:\\windows\\*.*", faAnyFile, std::nullopt},
    {"WINDOWS", "C:\\WINDOWS\\*.*", 0, std::nullopt},
    {"WINDOWS", "C:\\Windows\\logo?.SYS", faArchive, {{"Logow.sys", "LOGOS.SYS"}}},
    {"WINDOWS/System", "C:\\windows\\SYSTEM\\*.d", 0, {{"a.b.c.d"}}},
    {"WINDOWS/System", "C:\\windows\\SYSTEM\\*", faDirectory, std::nullopt},
    {"Program Files",
     "C:\\PROGRAM FILES\\* long *",
     faDirectory,
     {{"a very long file name that spans several entries of the directory.text",
       "Accessories Long Name"}}},
    {"Program Files/Accessories Long Name", "C:\\Program Files\\accessories long name\\*",
     faDirectory, std::nullopt},
    {"Many", "C:\\MANY\\*.*", 0, std::nullopt},
    {"Many",
     "c:\\many\\file number 1?.TXT",
     0,
     {{"File number 10.txt", "File number 11.txt", "File number 12.txt", "File number 13.txt",
       "File number 14.txt", "File number 15.txt", "File number 16.txt", "File number 17.txt",
       "File number 18.txt", "File number 19.txt"}}},
};

class DriveReadTest : public DiskDriveKindTest {
  protected:
    // The sample tree with two files deleted by mtools: their entries stay in the directories,
    // marked free, and leave a directory holding nothing but "." and "..".
    void MakeReadDrive() {
        MakeDrive(GetParam(), [](const FatImage& image) {
            MustRun(image.Mtools("mdel", "Many/File number 3.txt"));
            MustRun(image.Mtools("mdel", "Program Files/Accessories Long Name/x"));
        });
    }
};

// A directory, hidden or system entry is reported only when the set asks for it; "." and ".."
// come with every directory but the root, as mdir shows them.
TEST_P(DriveReadTest, SearchReportsWhatMtoolsShows) {
    MakeReadDrive();
    for (const SearchCase& row : kSearches) {
        SCOPED_TRACE(std::string(row.pattern) + " with attributes " +
                     std::to_string(row.attributes));
        const std::vector<MtoolsEntry> shown = MtoolsListing(raw_, row.directory);
        std::vector<MtoolsEntry> expected;
        for (const MtoolsEntry& entry : shown) {
            const bool taken = !row.names || std::find(row.names->begin(), row.names->end(),
                                                       entry.name) != row.names->end();
            if (taken &&
                (entry.attributes & (faDirectory | faHidden | faSysFile) & ~row.attributes) == 0)
                expected.push_back(entry);
        }
        for (const std::string& name : row.names.value_or(std::vector<std::string>{}))
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                    [&](const MtoolsEntry& entry) { return entry.name == name; }))
                << "the sample tree has no " << name;
        EXPECT_EQ(Search(row.pattern, row.attributes), expected);
    }
}

TEST_P(DriveReadTest, PatternsThatNameNoDirectoryFindNothing) {
    MakeReadDrive();
    for (const char* pattern : {"C:\\Missing\\*.*", "C:\\readme.txt\\*.*", "C:\\WINDOWS\\",
                                "C:\\WINDOWS\\*.bmp", "C:\\Many\\File number 4?.txt"}) {
        platform::FileSearch search;
        EXPECT_FALSE(search.FindFirst(pattern, faAnyFile)) << pattern;
    }
}

// Each entry of the sample tree, looked up in the other case, is there with mtools' attributes,
// size and content, and its stored path has the names as the directory holds them.
TEST_P(DriveReadTest, EveryEntryIsFoundWhateverItsCase) {
    MakeReadDrive();
    platform::Volume* volume = platform::VolumeOf('C');
    ASSERT_NE(volume, nullptr);
    for (const std::string directory : kSampleDirectories) {
        for (const MtoolsEntry& entry : MtoolsListing(raw_, directory)) {
            if (entry.name == "." || entry.name == "..")
                continue;
            const std::string onDrive =
                directory.empty() ? entry.name : directory + "/" + entry.name;
            const std::string path = OnC(SwappedCase(onDrive));
            SCOPED_TRACE(path);
            const bool isDirectory = (entry.attributes & faDirectory) != 0;
            EXPECT_EQ(platform::DirectoryExists(path), isDirectory);
            EXPECT_EQ(platform::FileExists(path), !isDirectory);
            EXPECT_EQ(platform::FileGetAttr(path), entry.attributes);
            EXPECT_EQ(volume->StoredPath(path), OnC(onDrive).substr(3));
            if (!isDirectory) {
                EXPECT_EQ(Text(platform::ReadSmallFile(path, 1 << 20)),
                          MustRun(raw_.Mtools("mtype", onDrive)));
            }
        }
    }
}

struct MissingCase {
    const char* path;
    const char* why;
};

const MissingCase kMissing[] = {
    {"C:\\nothing.sys", "no such name"},
    {"C:\\readme.txt\\x", "a file taken for a directory"},
    {"C:\\WINDOWS\\Logow.sys\\", "a file asked for as a directory"},
    {"C:\\Many\\File number 40.txt", "one past the last"},
    {"C:\\Many\\File number 3.txt", "deleted"},
    {"C:\\Program Files\\Accessories Long Name\\X", "deleted"},
};

TEST_P(DriveReadTest, NamesOfNothingAreNotFound) {
    MakeReadDrive();
    EXPECT_TRUE(platform::DirectoryExists("C:\\"));
    EXPECT_FALSE(platform::FileExists("C:\\"));
    EXPECT_EQ(platform::FileGetAttr("c:\\"), faDirectory);
    for (const MissingCase& row : kMissing) {
        SCOPED_TRACE(std::string(row.path) + ": " + row.why);
        EXPECT_FALSE(platform::FileExists(row.path));
        EXPECT_FALSE(platform::DirectoryExists(row.path));
        EXPECT_EQ(platform::FileGetAttr(row.path), -1);
        EXPECT_THROW(platform::ReadSmallFile(row.path, 1 << 20), platform::FileReadError);
    }
}

TEST_P(DriveReadTest, TheVolumeHasTheLabelSerialAndFreeSpaceThatMtoolsShows) {
    MakeReadDrive();
    platform::Volume* volume = platform::VolumeOf('C');
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Label(), "ZORVELIN");
    const std::optional<platform::VolumeIdentity> identity = volume->Identity();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->name, drive_.filename().string());
    EXPECT_TRUE(
        identity->description.ends_with(drive_.filename().string() + ", FAT volume 1234-ABCD"))
        << identity->description;
    EXPECT_EQ(volume->FreeBytes(), disk_test::MtoolsFreeBytes(raw_));
}

TEST_F(DiskDriveTest, AVolumeWithoutALabelIsNamedAfterItsImage) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mlabel");
    MakeDrive(kFat16Bare, [](const FatImage& image) {
        MustRun({"mlabel", "-c", "-i", image.file.string(), "::"});
    });
    EXPECT_EQ(platform::VolumeOf('C')->Label(), "disk.img");
}

// Two entries that answer to one name ("Logo.sys", and a second whose long name mtools wrote as
// "Xogo.sys" and is then made "logo.sys"): a search reports the name once, and it opens the
// entry reported, the first.
TEST_F(DiskDriveTest, ASearchReportsNoNameThatOpensAnotherEntry) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy");
    const std::vector<std::uint8_t> first = disk_test::WriteSample(Scratch("first"), 129078, 1);
    disk_test::WriteSample(Scratch("second"), 129078, 2);
    MakeDrive(kFat16Bare, [&](const FatImage& image) {
        const std::pair<const char*, const char*> copies[] = {{"first", "Logo.sys"},
                                                              {"second", "Xogo.sys"}};
        for (const auto& [source, name] : copies)
            MustRun({"mcopy", "-i", image.file.string(), Scratch(source).string(),
                     std::string("::/WINDOWS/") + name});
        std::vector<std::uint8_t> bytes = ReadHostFile(image.file);
        const std::u16string longName = u"Xogo.sys";
        const auto* pattern = reinterpret_cast<const std::uint8_t*>(longName.data());
        const auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 8);
        ASSERT_NE(at, bytes.end());
        *at = 'l';
        std::ofstream(image.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    });
    const std::vector<MtoolsEntry> found = Search("C:\\WINDOWS\\?ogo.sys", faAnyFile);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Logo.sys");
    EXPECT_TRUE(platform::ReadSmallFile("C:\\WINDOWS\\" + found[0].name, 1 << 20) == first);
    ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveReadTest, ::testing::ValuesIn(kEveryDrive), KindName);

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

// --- A full disk ------------------------------------------------------------------------------

using FullDiskTest = DiskDriveKindTest;

// The new content goes into free clusters before the old are freed: with 64 KiB left, a logo
// does not fit, even over one of its own size, and nothing is written; a small file still is.
TEST_P(FullDiskTest, AReplacementThatDoesNotFitIsRefusedAndWritesNothing) {
    MakeDrive(GetParam(), [this](const FatImage& image) {
        const std::uint64_t free = disk_test::MtoolsFreeBytes(image);
        WriteSample(Scratch("filler"), free - 64 * 1024, 3);
        MustRun({"mcopy", "-i", disk_test::MtoolsImage(image.file, image.offset),
                 Scratch("filler").string(), "::/FILLER.BIN"});
    });
    WriteSample(MakeHostDriveD() / "logo.sys", kLogoBytes, 9);
    const std::vector<std::uint8_t> logo(kLogoBytes, 'L');
    const std::vector<std::uint8_t> before = DriveBytes();

    try {
        platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", logo);
        ADD_FAILURE() << "a logo was written onto a full disk";
    } catch (const platform::FileWriteError& error) {
        EXPECT_NE(error.reason().find("the disk is full"), std::string::npos) << error.what();
    }
    EXPECT_THROW(platform::ReplaceFile("C:\\WINDOWS\\new.sys", logo, {IfMissing::Create}),
                 platform::FileWriteError);
    bool copied = true;
    EXPECT_EQ(disk_test::RefusalOf([&] {
                  copied = platform::CopyFile("D:\\logo.sys", "C:\\WINDOWS\\Logow.sys", false);
              }),
              "")
        << "a full disk fails a copy as on a host drive";
    EXPECT_FALSE(copied);
    EXPECT_TRUE(DriveBytes() == before);
    ExpectSound();

    const std::vector<std::uint8_t> small(20 * 1024, 's');
    platform::ReplaceFile("C:\\UPPER.TXT", small);
    EXPECT_TRUE(Content("UPPER.TXT") == Text(small));
    ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(Drives, FullDiskTest,
                         ::testing::Values(kFat12Bare, kFat16Mbr, kFat32Bare, kFat32MbrVhdDynamic),
                         KindName);

// --- Media that are refused -------------------------------------------------------------------

struct ForeignMedium {
    const char* name;
    // Makes the medium at the path.
    std::function<void(const fs::path&)> make;
    const char* named; // how the refusal names it
    bool advice;       // it says how to make a raw copy
};

void MakePartitionTable(const fs::path& file, const std::string& script) {
    std::ofstream{file};
    fs::resize_file(file, 8 << 20);
    const disk_test::ToolRun run =
        disk_test::RunToolWithInput({"sfdisk", "-q", file.string()}, script);
    EXPECT_EQ(run.status, 0) << run.output;
}

std::function<void(const fs::path&)> QemuImage(const char* format) {
    return [format](const fs::path& file) {
        MustRun({"qemu-img", "create", "-q", "-f", format, file.string(), "16M"});
    };
}

const ForeignMedium kForeignMedia[] = {
    {"Text",
     [](const fs::path& file) {
         std::ofstream out(file);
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
        EXPECT_TRUE(refusal.starts_with(medium.string() + ": ")) << refusal;
        EXPECT_NE(refusal.find(GetParam().named), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("qemu-img convert -O raw") != std::string::npos, GetParam().advice)
            << refusal;
    }
    EXPECT_TRUE(ReadHostFile(medium) == before);
}

INSTANTIATE_TEST_SUITE_P(Media, ForeignMediumTest, ::testing::ValuesIn(kForeignMedia),
                         [](const auto& info) { return std::string(info.param.name); });

// Without qemu-nbd, an image in a format of QEMU is refused with the package that brings it.
TEST_F(DiskDriveTest, AQemuImageWithoutQemuNbdNamesThePackage) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "qemu-img");
    MakeDrive(kFat32MbrQcow2);
    const std::string path = std::getenv("PATH");
    const fs::path empty = Scratch("no-programs");
    fs::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    const std::string refusal =
        disk_test::RefusalOf([] { platform::FileExists("C:\\WINDOWS\\Logow.sys"); });
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(refusal, drive_.string() +
                           ": a QEMU qcow2 image, which is opened through qemu-nbd: install the "
                           "package qemu-utils");
}

// --- File systems that are not sound ----------------------------------------------------------

// Bytes of the boot sector of a FAT file system inside an image.
std::uint32_t BootField(const FatImage& image, std::uint64_t at, int bytes) {
    std::ifstream in(image.file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(image.offset + at));
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint32_t>(in.get()) << (8 * i);
    return value;
}

void XorByte(const FatImage& image, std::uint64_t at, char mask) {
    std::fstream file(image.file, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(image.offset + at));
    const char old = static_cast<char>(file.get());
    file.seekp(static_cast<std::streamoff>(image.offset + at));
    file.put(static_cast<char>(old ^ mask));
}

struct Damage {
    const char* name;
    std::function<void(const FatImage&, int fatBits)> apply;
};

const Damage kDamages[] = {
    // The flag Windows sets while a volume is in use, left by a crash.
    {"DirtyFlag",
     [](const FatImage& image, int fatBits) { XorByte(image, fatBits == 32 ? 0x41 : 0x25, 1); }},
    // A byte of the second FAT copy, among the entries of the clusters, no longer that of the
    // first.
    {"FatCopiesDisagree",
     [](const FatImage& image, int fatBits) {
         const std::uint32_t bytesPerSector = BootField(image, 11, 2);
         const std::uint32_t reserved = BootField(image, 14, 2);
         const std::uint32_t sectorsPerFat =
             fatBits == 32 ? BootField(image, 36, 4) : BootField(image, 22, 2);
         XorByte(image, std::uint64_t{reserved + sectorsPerFat} * bytesPerSector + 300, 0x5A);
     }},
};

class UnsoundVolumeTest : public DiskDriveTest,
                          public ::testing::WithParamInterface<std::tuple<Damage, DriveKind>> {};

TEST_P(UnsoundVolumeTest, IsReadButEveryWriteSaysToCheckTheDisk) {
    REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy", "qemu-img");
    const auto& [damage, kind] = GetParam();
    MakeDrive(kind, [&](const FatImage& image) { damage.apply(image, kind.fatBits); });
    const fs::path hostD = MakeHostDriveD();
    WriteSample(hostD / "logo.sys", kLogoBytes, 1);
    const std::vector<std::uint8_t> before = DriveBytes();

    EXPECT_EQ(Text(platform::ReadSmallFile("C:\\upper.txt", 1 << 20)),
              MustRun(raw_.Mtools("mtype", "UPPER.TXT")));
    EXPECT_EQ(Search("C:\\WINDOWS\\*.SYS", 0).size(), 2u);
    EXPECT_EQ(platform::FileGetAttr("C:\\system.dat"), faArchive | faHidden | faSysFile);

    const std::vector<std::uint8_t> data(kLogoBytes, 'n');
    const std::function<void()> writes[] = {
        [&] { platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", data); },
        [&] { platform::ReplaceFile("C:\\WINDOWS\\New.sys", data, {IfMissing::Create}); },
        [] { platform::FileSetAttr("C:\\readme.txt", faHidden); },
        [] { platform::CopyFile("D:\\logo.sys", "C:\\WINDOWS\\Logow.sys", false); },
        [] { platform::CopyFile("D:\\logo.sys", "C:\\WINDOWS\\Copied.sys", false); },
    };
    for (const std::function<void()>& write : writes) {
        const std::string refusal = disk_test::RefusalOf(write);
        EXPECT_NE(refusal.find(kCheckTheDisk), std::string::npos) << refusal;
    }
    EXPECT_TRUE(DriveBytes() == before);
}

// A test's name from its case of the table and the kind of drive it runs on.
constexpr auto CaseAndDriveName = [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
};

INSTANTIATE_TEST_SUITE_P(Damages, UnsoundVolumeTest,
                         ::testing::Combine(::testing::ValuesIn(kDamages),
                                            ::testing::Values(kFat12Mbr, kFat16Bare, kFat32Mbr,
                                                              kFat16MbrVhdFixed)),
                         CaseAndDriveName);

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
    FatVolume::SetStepHook([&](FatVolume::Step step) {
        if (step != FatVolume::Step::Chained || second)
            return;
        platform::disk::DiskWriteLock::SetOwnWriterWait(std::chrono::milliseconds(50));
        second = platform::MakeDiskVolume(drive_, 0, 'C');
        EXPECT_TRUE(second->Status("C:\\WINDOWS\\LOGOS.SYS")) << "reads go on";
        shortWait = second->WriteRefusal();
        platform::disk::DiskWriteLock::SetOwnWriterWait(std::chrono::seconds(20));
        secondWriter = std::thread([&] {
            secondRefusal = disk_test::RefusalOf(
                [&] { second->ReplaceFile("C:\\WINDOWS\\LOGOS.SYS", theirs, {}); });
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

// --- A write killed between its steps ---------------------------------------------------------

struct KilledWrite {
    const char* name;
    const char* path; // on C:, as mtools names it
    IfMissing ifMissing;
    FatVolume::Step killedAt;
    bool newContentShown;  // the entry had switched to the new content
    bool leftLostClusters; // clusters that no entry holds, until the record is finished
};

const KilledWrite kKilledWrites[] = {
    {"ReplaceDataWritten", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::DataWritten,
     false, false},
    {"ReplaceChained", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::Chained, false,
     true},
    {"ReplaceEntrySwitched", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::EntrySwitched,
     true, true},
    {"ReplaceOldChainFreed", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::OldChainFreed,
     true, false},
    {"CreateChained", "Many/A new file with a long name.sys", IfMissing::Create,
     FatVolume::Step::Chained, false, true},
    {"CreateEntrySwitched", "Many/A new file with a long name.sys", IfMissing::Create,
     FatVolume::Step::EntrySwitched, true, false},
};

class KilledWriteTest : public DiskDriveTest,
                        public ::testing::WithParamInterface<std::tuple<KilledWrite, DriveKind>> {
  protected:
    std::vector<fs::path> Records() const {
        std::vector<fs::path> records;
        const fs::path directory = machine_.prefix() / "disk-writes";
        if (fs::exists(directory))
            for (const fs::directory_entry& entry : fs::directory_iterator(directory))
                records.push_back(entry.path());
        return records;
    }
};

// The write runs in a child that ends itself at the step; the next open of the drive frees what
// the record names.
TEST_P(KilledWriteTest, TheNextOpenOfTheDriveFinishesIt) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "qemu-img");
    const auto& [killed, kind] = GetParam();
    MakeDrive(kind);
    const std::optional<MtoolsEntry> old = Shown(raw_, killed.path);
    const std::string oldContent = old ? Content(killed.path) : std::string();
    const std::vector<std::uint8_t> fresh = WriteSample(Scratch("fresh"), kLogoBytes, 77);

    const pid_t child = fork();
    if (child == 0) {
        const FatVolume::Step killAt = killed.killedAt;
        FatVolume::SetStepHook([killAt](FatVolume::Step step) {
            if (step == killAt)
                _exit(0);
        });
        try {
            platform::ReplaceFile(OnC(killed.path), fresh, {killed.ifMissing});
        } catch (...) {
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the write did not reach its step";

    const bool recorded = killed.killedAt != FatVolume::Step::DataWritten;
    EXPECT_EQ(Records().size(), recorded ? 1u : 0u);
    EXPECT_EQ(Current().Check().clean, !killed.leftLostClusters);

    platform::ResetMachine();
    EXPECT_TRUE(platform::DirectoryExists("C:\\WINDOWS"));

    EXPECT_EQ(Records(), std::vector<fs::path>{});
    const FsckReport report = Current().Check();
    EXPECT_TRUE(report.clean) << report.output;
    if (recorded) {
        EXPECT_EQ(report.output.find("Free cluster summary"), std::string::npos) << report.output;
    }
    const std::optional<MtoolsEntry> now = Shown(Current(), killed.path);
    if (killed.newContentShown) {
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(Content(killed.path) == Text(fresh));
    } else if (old) {
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(Content(killed.path) == oldContent);
    } else {
        EXPECT_FALSE(now.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledWriteTest,
                         ::testing::Combine(::testing::ValuesIn(kKilledWrites),
                                            ::testing::Values(kFat12Bare, kFat16Mbr, kFat32Mbr,
                                                              kFat32MbrVhdDynamic)),
                         CaseAndDriveName);

} // namespace

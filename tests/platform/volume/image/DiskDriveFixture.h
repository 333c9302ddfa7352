// The platform's file services on a drive whose link leads to a disk image: what they report is
// what mtools shows, what they write fsck.fat finds sound and mtools reads back, and what they
// must not write (other formats, file systems that are not sound, an image that a virtual
// machine holds) is left byte for byte as it was.
#pragma once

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

#include "platform/disk/FatVolume.h"
#include "platform/disk/MediumUse.h"
#include "platform/error/PlatformError.h"
#include "platform/host/UniqueFd.h"
#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/ReplacingWriter.h"
#include "platform/rtl/SmallFile.h"
#include "platform/volume/DriveVolumes.h"
#include "platform/volume/image/DiskVolume.h"
#include "support/DiskTestSupport.h"
#include "support/TempMachine.h"

#include <gtest/gtest.h>

// The machine of each test of a drive on a disk image, and the kinds of disk it is made on.
namespace disk_drive_test {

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
inline QemuImgFormat FormatOf(Container container) {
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
inline bool ServedByQemu(Container container) {
    return FormatOf(container).format != std::string("raw") &&
           FormatOf(container).format != std::string("vpc");
}

struct DriveKind {
    const char* name;
    int fatBits;
    Layout layout;
    Container container = Container::Raw;
};

inline const DriveKind kFat12Bare{"Fat12Bare", 12, Layout::Bare};
inline const DriveKind kFat12Mbr{"Fat12Mbr", 12, Layout::Partitioned};
inline const DriveKind kFat16Bare{"Fat16Bare", 16, Layout::Bare};
inline const DriveKind kFat16Mbr{"Fat16Mbr", 16, Layout::Partitioned};
inline const DriveKind kFat32Bare{"Fat32Bare", 32, Layout::Bare};
inline const DriveKind kFat32Mbr{"Fat32Mbr", 32, Layout::Partitioned};
inline const DriveKind kFat16MbrVhdFixed{"Fat16MbrVhdFixed", 16, Layout::Partitioned,
                                         Container::VhdFixed};
inline const DriveKind kFat32MbrVhdDynamic{"Fat32MbrVhdDynamic", 32, Layout::Partitioned,
                                           Container::VhdDynamic};
inline const DriveKind kFat12BareVhdDynamic{"Fat12BareVhdDynamic", 12, Layout::Bare,
                                            Container::VhdDynamic};
inline const DriveKind kFat32MbrQcow2{"Fat32MbrQcow2", 32, Layout::Partitioned, Container::Qcow2};
inline const DriveKind kFat16MbrVdi{"Fat16MbrVdi", 16, Layout::Partitioned, Container::Vdi};
inline const DriveKind kFat12BareVmdk{"Fat12BareVmdk", 12, Layout::Bare, Container::Vmdk};
inline const DriveKind kFat16MbrVhdx{"Fat16MbrVhdx", 16, Layout::Partitioned, Container::Vhdx};
// A descriptor and a file of each extent, as VMware writes them.
inline const DriveKind kFat16MbrVmdkExtents{"Fat16MbrVmdkExtents", 16, Layout::Partitioned,
                                            Container::VmdkExtents};

inline const DriveKind kEveryDrive[] = {
    kFat12Bare,           kFat12Mbr,      kFat16Bare,        kFat16Mbr,
    kFat32Bare,           kFat32Mbr,      kFat16MbrVhdFixed, kFat32MbrVhdDynamic,
    kFat12BareVhdDynamic, kFat32MbrQcow2, kFat16MbrVdi,      kFat12BareVmdk,
    kFat16MbrVhdx};

inline std::string KindName(const ::testing::TestParamInfo<DriveKind>& info) {
    return info.param.name;
}

// The directories of the sample tree, as mtools names them.
inline const char* const kSampleDirectories[] = {
    "",    "WINDOWS", "WINDOWS/System", "Program Files", "Program Files/Accessories Long Name",
    "Many"};

// "WINDOWS/Logow.sys" as the program writes it on drive C:.
inline std::string OnC(const std::string& onDrive) {
    std::string path = "C:\\" + onDrive;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Every ASCII letter in the other case, so that a lookup matches neither the stored name nor
// its upper-case form.
inline std::string SwappedCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

inline std::string ParentOf(const std::string& onDrive) {
    const std::size_t slash = onDrive.rfind('/');
    return slash == std::string::npos ? std::string() : onDrive.substr(0, slash);
}

inline std::string LeafOf(const std::string& onDrive) {
    return onDrive.substr(onDrive.rfind('/') + 1);
}

inline std::optional<MtoolsEntry> Shown(const FatImage& image, const std::string& onDrive) {
    for (const MtoolsEntry& entry : MtoolsListing(image, ParentOf(onDrive)))
        if (entry.name == LeafOf(onDrive))
            return entry;
    return std::nullopt;
}

// What a directory search reports, in its order.
inline std::vector<MtoolsEntry> Search(const std::string& pattern, int attributes) {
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

// A test's name from its case of the table and the kind of drive it runs on.
inline constexpr auto CaseAndDriveName = [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
};

} // namespace disk_drive_test

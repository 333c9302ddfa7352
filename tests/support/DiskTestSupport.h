#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/disk/FatVolume.h"
#include "platform/disk/PartitionWindow.h"
#include "platform/disk/SectorSource.h"
#include "platform/host/UniqueFd.h"
#include "support/ChildProcess.h"

// Helpers for the disk layers' tests: images are made and checked by the real tools (mkfs.fat,
// fsck.fat, sfdisk, mtools, qemu-img), never by the code under test.
namespace disk_test {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;    // the exit status, -1 when the tool could not run
    std::string output; // standard output and standard error together
};

// Runs a tool with its arguments (no shell), with /sbin and /usr/sbin on the path and mtools
// told not to mind odd geometries.
ToolRun RunTool(const std::vector<std::string>& argv);
// The same with `input` (a few lines, such as an sfdisk script) on its standard input.
ToolRun RunToolWithInput(const std::vector<std::string>& argv, const std::string& input);
// Runs a tool that must succeed; a failure fails the test with its output.
std::string MustRun(const std::vector<std::string>& argv);
bool HaveTool(const std::string& name);

// Skips the test when one of the tools is missing.
#define REQUIRE_TOOLS(...)                                                                         \
    do {                                                                                           \
        for (const char* tool : {__VA_ARGS__})                                                     \
            if (!::disk_test::HaveTool(tool))                                                      \
                GTEST_SKIP() << "needs " << tool << " (mtools, dosfstools, fdisk, qemu-utils)";    \
    } while (0)

// A fresh temporary directory for one test, removed when it ends.
class ScratchTest : public ::testing::Test {
  protected:
    ScratchTest();
    ~ScratchTest() override;
    fs::path Scratch(const std::string& name) const { return scratch_ / name; }

  private:
    fs::path scratch_;
};

// An image file opened for reading and writing, as the bottom layer.
struct OpenImage {
    explicit OpenImage(const fs::path& file);
    platform::UniqueFd fd;
    std::unique_ptr<platform::disk::SectorSource> source;
};

// "::/path" for mtools on the file system at `offset` of the image.
std::string MtoolsImage(const fs::path& image, uint64_t offset);

// Writes a host file with `size` bytes derived from `seed`.
std::vector<uint8_t> WriteSample(const fs::path& file, size_t size, uint8_t seed);
std::vector<uint8_t> ReadHostFile(const fs::path& file);
inline std::string Text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// fsck.fat -n on the file system at `offset` of the image (copied out first when it is inside a
// partition); its output, and whether it found the file system clean.
struct FsckReport {
    bool clean = false;
    std::string output;
};
FsckReport CheckFileSystem(const fs::path& image, uint64_t offset, uint64_t length);

// A FAT file system made by mkfs.fat, as a whole image or inside the one partition of an MBR
// made by sfdisk (starting at 1 MiB).
enum class Layout { Bare, Partitioned };
struct FatImage {
    fs::path file;
    uint64_t offset = 0;
    uint64_t length = 0;
    // The mtools argument for a path on it: "-i", "<image>", "::/<path>".
    std::vector<std::string> Mtools(const std::string& tool, const std::string& path) const;
    FsckReport Check() const { return CheckFileSystem(file, offset, length); }
};
// fatBits 12, 16 or 32; `partitionType` for the MBR (0 picks the usual one for the FAT type).
FatImage MakeFatImage(const fs::path& file, int fatBits, Layout layout, uint8_t partitionType = 0);

// A disk of several FAT partitions, made by sfdisk and mkfs.fat, each 1 MiB apart: the primary
// partitions in table order, then (when there are logical ones) an extended partition of type
// 0x05 holding the logical partitions in chain order. Each file system is labelled as given.
struct PartitionSpec {
    int fatBits = 16;
    bool logical = false;
    bool active = false;
    std::string label;
};
// The file systems in the order of the specs.
std::vector<FatImage> MakeMultiDriveImage(const fs::path& file,
                                          const std::vector<PartitionSpec>& partitions);

// The line of `mdir -a` for a directory that shows `name` (the long name, or the short one as
// "BASE     EXT" when there is no long name); empty when there is none.
std::string MdirLine(const FatImage& image, const std::string& directory, const std::string& name);

// Fills an image with the sample tree through mtools: long names, mixed case, names that need
// several long-name entries, hidden, system and read-only files, a file without the archive
// bit, nested directories and a directory of many files; `scratch` holds the host copies.
void PopulateSampleTree(const FatImage& image, const fs::path& scratch);

// One entry of a directory as mtools shows it: the long name (or the short one, "BASE.EXT", where
// there is none) and size from `mdir -a`, the DOS attributes from `mattrib` and the directory bit
// from mdir's <DIR>. Directories other than the root start with "." and "..".
struct MtoolsEntry {
    std::string name;
    uint64_t size = 0;
    int attributes = 0;
    bool operator==(const MtoolsEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const MtoolsEntry& entry);
// The entries of a directory ("" for the root), in the directory's order.
std::vector<MtoolsEntry> MtoolsListing(const FatImage& image, const std::string& directory);
// The bytes free on the file system, as mdir counts them.
uint64_t MtoolsFreeBytes(const FatImage& image);

// The little-endian number of `bytes` bytes at `offset` of a file, and a new one written there: for
// damage done by hand to a boot sector, a FAT or a directory entry.
uint32_t ReadLe(const fs::path& file, uint64_t offset, int bytes);
void WriteLe(const fs::path& file, uint64_t offset, uint32_t value, int bytes);
// The first cluster of a file's chain, as mshowfat shows it.
uint32_t FirstClusterOf(const FatImage& image, const std::string& path);

// Whether another open of the image holds a lock on the bytes 100 to 299, where QEMU locks every
// image it opens.
bool QemuLockHeld(const fs::path& image);

// The processes that `parent` started and has not reaped (a run's qemu-nbd), as /proc tells them.
std::vector<pid_t> ChildrenOf(pid_t parent);
// Waits until no open of the image holds that lock, as the program's own qemu-nbd does a moment
// after the program last used the image; whether it came to that within the limit.
bool AwaitQemuLockFree(const fs::path& image,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

// Holds the image as a running QEMU does, for as long as it lives: a shared lock on QEMU's bytes,
// through an open file description of its own.
class QemuStyleLock {
  public:
    explicit QemuStyleLock(const fs::path& image);
    bool held() const { return held_; }

  private:
    platform::UniqueFd fd_;
    bool held_ = false;
};

// The message of the PlatformError that a write throws; empty when it throws none.
std::string RefusalOf(const std::function<void()>& write);

// What two programs write in turn on one disk while drive C: stays open (as in the window).
struct TurnWrites {
    std::vector<uint8_t> theirs;
    std::vector<uint8_t> ours;
};
// Another program (a child that runs `beforeWriting` first, to open the disk its own way) makes
// "C:\Their file.bin" and replaces C:\WINDOWS\LOGOS.SYS, both with `writes.theirs`; then this
// one reads that back through the drive it kept open and writes `writes.ours` over
// C:\WINDOWS\Logow.sys and into "C:\Our file.bin". The samples are written under `scratch`.
void WriteInTurnWithAnotherProgram(const fs::path& scratch,
                                   const std::function<void()>& beforeWriting, TurnWrites& writes);

// A tool run in the background (no shell) with the environment of RunTool, its standard output
// and error kept together; asked to end (SIGTERM) and reaped at the end of its scope.
class BackgroundTool {
  public:
    explicit BackgroundTool(const std::vector<std::string>& argv);
    ~BackgroundTool();
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;

    // Waits until `condition` holds, the tool has ended or `limit` has passed; whether it holds.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return child_.WaitUntil(condition, limit);
    }
    // What the tool wrote so far.
    std::string Output() const { return child_.Output(); }

  private:
    testing_support::ChildProcess child_;
};

// qemu-nbd serving an image (of the qemu-img format `format`) on `socket`, as a running virtual
// machine holds it, until the object goes; `holds()` once it listens and holds QEMU's lock on
// the image.
class QemuServing {
  public:
    QemuServing(const fs::path& image, const std::string& format, const fs::path& socket);
    bool holds() const { return holds_; }
    std::string Output() const { return server_.Output(); }

  private:
    BackgroundTool server_;
    bool holds_ = false;
};

// A loop device attached to an image file (losetup), its partitions scanned, detached when the
// object goes, also when the test fails. Needs root and loop devices: `unavailable()` then
// says why there is none.
class LoopDevice {
  public:
    LoopDevice(const fs::path& image, bool partitioned);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& unavailable() const { return unavailable_; }
    // The whole device, "/dev/loop3", and its first partition, "/dev/loop3p1".
    const fs::path& disk() const { return disk_; }
    fs::path partition() const { return disk_.string() + "p1"; }

  private:
    std::string unavailable_;
    fs::path disk_;
};

// Skips the test when the loop device could not be attached.
#define REQUIRE_LOOP_DEVICE(loop)                                                                  \
    do {                                                                                           \
        if (!(loop).unavailable().empty())                                                         \
            GTEST_SKIP() << (loop).unavailable();                                                  \
    } while (0)

// The kernel's compressed RAM disk /dev/zram0 holding a copy of an image: a block device with no
// file behind it, as a memory card is. Taken only while nothing uses it (its size is 0), by one
// test at a time, and reset when the object goes. Needs root: `unavailable()` says why not.
class RamDisk {
  public:
    explicit RamDisk(const fs::path& image);
    ~RamDisk();
    RamDisk(const RamDisk&) = delete;
    RamDisk& operator=(const RamDisk&) = delete;

    const std::string& unavailable() const { return unavailable_; }
    const fs::path& device() const { return device_; }
    // Copies what the device holds over `file`, for mtools and fsck.fat.
    void CopyTo(const fs::path& file) const;

  private:
    std::string unavailable_;
    platform::UniqueFd turn_;
    fs::path device_;
};

// A FAT file system of `medium` (an image file or a device) mounted at `point` by fusefat, as
// a desktop user may have it; unmounted when the object goes. The mount table names "fusefat"
// as its source, or the medium when `namesMedium`. `unavailable()` says why it could not be
// mounted.
class FuseMount {
  public:
    FuseMount(const fs::path& medium, const fs::path& point, bool namesMedium);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    const std::string& unavailable() const { return unavailable_; }

  private:
    std::string unavailable_;
    fs::path point_;
};

// The layers stacked on an image: host file, partition window, FAT volume.
// The FAT16 table and directories of an image, edited by hand from the boot sector's own fields.
class RawFat16 {
  public:
    explicit RawFat16(const fs::path& file) : file_(file) {
        bytesPerSector_ = Read16(11);
        reserved_ = Read16(14);
        sectorsPerFat_ = Read16(22);
        std::ifstream in(file_, std::ios::binary);
        in.seekg(13);
        sectorsPerCluster_ = static_cast<uint32_t>(in.get());
        rootEntries_ = Read16(17);
    }
    void Set(int copy, uint32_t cluster, uint16_t value) {
        std::fstream out(file_, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(Offset(copy, cluster));
        const char bytes[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
        out.write(bytes, 2);
    }
    void SetBoth(uint32_t cluster, uint16_t value) {
        Set(0, cluster, value);
        Set(1, cluster, value);
    }
    uint16_t Get(uint32_t cluster) const { return Read16(Offset(0, cluster)); }

    // Where a slot of a directory lies: the root's (cluster 0) or the first cluster's of another.
    uint64_t Slot(uint32_t directoryCluster, uint32_t slot) const {
        const uint64_t root = Offset(2, 0);
        const uint64_t data = root + uint64_t{rootEntries_} * 32;
        const uint64_t start =
            directoryCluster == 0
                ? root
                : data + uint64_t{directoryCluster - 2} * sectorsPerCluster_ * bytesPerSector_;
        return start + uint64_t{slot} * 32;
    }
    // The first slot of a directory at its end mark.
    uint32_t EndSlot(uint32_t directoryCluster) const {
        uint32_t slot = 0;
        while (ReadBytes(Slot(directoryCluster, slot), 1)[0] != 0)
            ++slot;
        return slot;
    }
    // The 32 bytes of the short entry of that 11-byte name in a directory.
    uint64_t EntryNamed(uint32_t directoryCluster, const std::string& name) const {
        for (uint32_t slot = 0;; ++slot) {
            const std::string bytes = ReadBytes(Slot(directoryCluster, slot), 12);
            if (bytes[0] == 0)
                throw std::runtime_error("no entry " + name);
            if (bytes.substr(0, 11) == name && bytes[11] != 0x0F)
                return Slot(directoryCluster, slot);
        }
    }
    std::string ReadBytes(uint64_t offset, size_t count) const {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string bytes(count, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(count));
        return bytes;
    }
    void WriteBytes(uint64_t offset, const std::string& bytes) {
        std::fstream out(file_, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Copies an entry's 32 bytes to the end of a directory, under another short name.
    void CopyEntry(uint64_t from, uint32_t directoryCluster, const std::string& name) {
        std::string entry = ReadBytes(from, 32);
        entry.replace(0, 11, name);
        WriteBytes(Slot(directoryCluster, EndSlot(directoryCluster)), entry);
    }
    void SetEntryCluster(uint64_t entry, uint16_t cluster) {
        WriteBytes(entry + 26,
                   std::string{static_cast<char>(cluster), static_cast<char>(cluster >> 8)});
    }

  private:
    uint16_t Read16(uint64_t offset) const {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        uint8_t bytes[2] = {};
        in.read(reinterpret_cast<char*>(bytes), 2);
        return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    }
    uint64_t Offset(int copy, uint32_t cluster) const {
        return (uint64_t{reserved_} + uint64_t{sectorsPerFat_} * copy) * bytesPerSector_ +
               cluster * 2;
    }
    fs::path file_;
    uint32_t bytesPerSector_, reserved_, sectorsPerFat_, sectorsPerCluster_, rootEntries_;
};

// The clusters of a file as mshowfat lists them ("<2-65> <70-71>").
std::vector<uint32_t> ClustersOf(const FatImage& image, const std::string& path);

struct OpenVolume {
    explicit OpenVolume(const FatImage& image);
    OpenImage image;
    std::unique_ptr<platform::disk::PartitionWindow> window;
    std::unique_ptr<platform::disk::FatVolume> volume;
};

} // namespace disk_test

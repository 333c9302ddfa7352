#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/disk/BootSector.h"
#include "platform/disk/DirectoryEntry.h"
#include "platform/disk/DosTime.h"
#include "platform/disk/FatTable.h"
#include "platform/disk/InFlightRecord.h"

// A FAT12/16/32 file system on the device below it (a partition window, or a whole disk): its
// directories, files, attributes and label, read and written. It reads the boot sector and the
// FAT once when it opens; everything it reads from the disk is checked against the volume's
// size before it is followed.
//
// Paths are relative to the root, components separated by '\' or '/', looked up with ASCII case
// folded against long and short names. The volume does not judge read-only files: the caller
// decides what may be replaced.
//
// It writes only a volume that is sound (see FindFault), and each write so that a death at any
// moment leaves nothing worse than clusters that belong to no file, which the in-flight record
// of the write names.
namespace platform::disk {

class ByteDevice;
class FatDirectory;

class FatVolume {
  public:
    // Reads the boot sector and the FAT; throws PlatformError when the device holds no FAT file
    // system that fits it.
    explicit FatVolume(ByteDevice& device);
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;

    const BootSector& boot() const { return boot_; }
    // The label of the root directory's label entry, without trailing blanks; empty when none.
    std::string Label();
    uint64_t FreeBytes() const;

    // The entry a path names; nothing when a component is missing or not a directory. The root
    // ("" or "\") has no entry.
    std::optional<DirectoryEntry> Find(std::string_view path);
    // The files and subdirectories of the directory a path names, without "." and "..", and
    // without the volume label. Throws PlatformError when the path names no directory.
    std::vector<DirectoryEntry> List(std::string_view directoryPath);
    // The content of the file a path names; throws when it names no file, is longer than
    // maxBytes, or its chain is damaged.
    std::vector<uint8_t> ReadFile(std::string_view path, uint64_t maxBytes);

    // The first reason why the file system must not be written, nothing when it is sound: the
    // dirty flag, a fault of the FAT, FAT copies that disagree, a directory entry whose chain is
    // damaged, crosses another or does not match its size. Worked out once.
    std::optional<std::string> FindFault();
    // Throws PlatformError, saying to check the disk, when FindFault finds a fault.
    void RequireSound();
    // Takes the volume as sound without judging it again: for a medium that no program but this
    // class has written since a judgment found it sound (its writes keep a sound volume sound).
    void RecallSoundJudgment();
    // Whether the volume has been judged, or recalled, sound.
    bool JudgedSound() const { return fault_ && !*fault_; }

    // Replaces the content of an existing file, all or nothing, and gives its entry `stamp` and
    // `attributes`. The in-flight record is handed to `journal` before the first change that
    // could leave clusters of no file.
    void ReplaceContent(std::string_view path, std::span<const uint8_t> content, DosTime stamp,
                        uint8_t attributes, InFlightJournal& journal);
    // Sets the read-only, hidden, system and archive attributes of an existing entry to those of
    // `attributes`; the directory and label bits stay as they are.
    void SetAttributes(std::string_view path, uint8_t attributes);
    // Creates a file in an existing directory, under a long name with a Windows 98 alias (or its
    // own short name when it is one), growing the directory by a cluster when it is full.
    DirectoryEntry CreateFile(std::string_view path, std::span<const uint8_t> content,
                              DosTime stamp, uint8_t attributes, InFlightJournal& journal);
    // Frees exactly those clusters of a record left by a killed write that no entry holds. A
    // record of another volume is ignored.
    void FinishInFlight(const InFlightRecord& record);

    // The points between the steps of a write, where a death must leave the file system sound.
    enum class Step { DataWritten, Chained, EntrySwitched, OldChainFreed };
    // Calls the hook at those points; for tests, which end the process there. Empty: no hook.
    static void SetStepHook(std::function<void(Step)> hook);

  private:
    struct Located;
    struct TreeScan;

    std::optional<Located> Locate(std::string_view path);
    Located LocateFile(std::string_view path);
    std::shared_ptr<const FatDirectory> Directory(uint32_t firstCluster);
    std::shared_ptr<const FatDirectory> LoadDirectory(std::string_view path);
    TreeScan ScanTree();
    [[noreturn]] void FailNotSound(const std::string& reason);

    std::vector<uint32_t> Allocate(uint32_t count, const std::function<bool(uint32_t)>& fits = {});
    void WriteClusters(const std::vector<uint32_t>& clusters, std::span<const uint8_t> content);
    void FlushFat();
    void Forget(const FatDirectory& directory);
    void ChainClusters(const std::vector<uint32_t>& clusters);
    // Called with the helper clusters a free will mark, before it marks them.
    using HelperNotice = std::function<void(const std::vector<uint32_t>&)>;
    void FreeClusters(const std::vector<uint32_t>& clusters, const HelperNotice& notice = {});
    bool ChangesBothSectors(uint32_t cluster, uint32_t value) const;
    std::optional<std::pair<uint32_t, uint32_t>> WayToFree(uint32_t cluster) const;
    void FreeAcrossSectors(uint32_t cluster, const HelperNotice& notice);
    void WriteSlots(const FatDirectory& directory, uint32_t firstSlot,
                    std::span<const uint8_t> slots);
    void WriteEntry(const FatDirectory& directory, const DirectoryEntry& entry);
    void WriteNewEntries(const FatDirectory& directory, uint32_t run,
                         std::span<const uint8_t> entries);
    std::optional<std::vector<uint8_t>> ReadFsInfo();
    // Whether the volume has such a count (FAT32), which it has then written.
    bool SetFreeCount(std::optional<uint32_t> count);
    uint32_t ClustersFor(uint64_t bytes) const;
    ShortName MakeAlias(const FatDirectory& directory, std::u16string_view longName) const;

    ByteDevice& device_;
    BootSector boot_;
    FatTable fat_;
    std::optional<std::optional<std::string>> fault_;
    // The directories read, by first cluster (0: the root), each until a write changes it.
    std::unordered_map<uint32_t, std::shared_ptr<const FatDirectory>> directories_;
    uint32_t nextFree_ = 2;
    std::optional<uint32_t> statedFree_; // the free count of FSInfo when the volume opened
};

} // namespace platform::disk

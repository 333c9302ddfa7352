#include "platform/disk/FatVolume.h"

#include <algorithm>
#include <set>

#include "base/Bytes.h"
#include "base/Utf8.h"
#include "platform/disk/ByteDevice.h"
#include "platform/disk/DiskError.h"
#include "platform/disk/FatDirectory.h"

namespace platform::disk {

namespace {

std::function<void(FatVolume::Step)> stepHook;

void Reached(FatVolume::Step step) {
    if (stepHook)
        stepHook(step);
}

BootSector ReadBootSector(ByteDevice& device) {
    if (device.size() < 512)
        Fail(device.name(), "too small to hold a FAT file system");
    std::vector<uint8_t> sector(512);
    device.Read(0, sector);
    std::string why;
    std::optional<BootSector> boot = ParseBootSector(sector, device.size(), &why);
    if (!boot)
        Fail(device.name(), "no FAT file system: " + why);
    return *boot;
}

std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find_first_of("\\/", start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

constexpr uint32_t kFsInfoLead = 0x41615252;
constexpr uint32_t kFsInfoStruct = 0x61417272;
constexpr uint32_t kUnknownFreeCount = 0xFFFFFFFF;
constexpr uint8_t kDeletedMark = 0xE5;
constexpr uint8_t kChangeableAttributes =
    base::faReadOnly | base::faHidden | base::faSysFile | base::faArchive;

} // namespace

// An entry found by path, with the directory that holds it.
struct FatVolume::Located {
    std::shared_ptr<const FatDirectory> directory;
    DirectoryEntry entry;
};

// What a walk of every directory found: the first fault, and which clusters belong to an entry.
struct FatVolume::TreeScan {
    std::optional<std::string> fault;
    std::vector<uint8_t> owned;
};

void FatVolume::SetStepHook(std::function<void(Step)> hook) {
    stepHook = std::move(hook);
}

FatVolume::FatVolume(ByteDevice& device)
    : device_(device), boot_(ReadBootSector(device)), fat_(device, boot_) {
    // New chains are looked for from the start of the volume, not from where FSInfo says the
    // last write left off, so that a sparse or growing image reuses what was freed before it
    // grows.
    if (const std::optional<std::vector<uint8_t>> fsInfo = ReadFsInfo())
        if (const uint32_t count = base::LoadLe32(*fsInfo, 488); count <= boot_.clusterCount)
            statedFree_ = count;
}

void FatVolume::RecallSoundJudgment() {
    fault_.emplace();
    // The last write left the FSInfo count true.
    if (statedFree_)
        fat_.TakeFreeCount(*statedFree_);
}

std::optional<std::vector<uint8_t>> FatVolume::ReadFsInfo() {
    if (boot_.fsInfoSector == 0)
        return std::nullopt;
    std::vector<uint8_t> sector(boot_.bytesPerSector);
    device_.Read(uint64_t{boot_.fsInfoSector} * boot_.bytesPerSector, sector);
    if (base::LoadLe32(sector, 0) != kFsInfoLead || base::LoadLe32(sector, 484) != kFsInfoStruct)
        return std::nullopt;
    return sector;
}

FatVolume::~FatVolume() = default;

std::string FatVolume::Label() {
    for (const DirectoryEntry& entry : Directory(0)->entries()) {
        if (entry.isVolumeLabel()) {
            std::string label(entry.rawShortName.begin(), entry.rawShortName.end());
            label.erase(label.find_last_not_of(' ') + 1);
            return label;
        }
    }
    return {};
}

uint64_t FatVolume::FreeBytes() const {
    return uint64_t{fat_.CountFree()} * boot_.clusterBytes();
}

std::optional<FatVolume::Located> FatVolume::Locate(std::string_view path) {
    const std::vector<std::string_view> parts = Components(path);
    if (parts.empty())
        return std::nullopt;
    std::optional<Located> found;
    uint32_t cluster = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::shared_ptr<const FatDirectory> directory = Directory(cluster);
        const DirectoryEntry* entry = directory->Find(parts[i]);
        if (!entry || (i + 1 < parts.size() && !entry->isDirectory()))
            return std::nullopt;
        cluster = entry->firstCluster;
        if (entry->isDirectory() && cluster == 0 && i + 1 < parts.size())
            return std::nullopt; // a subdirectory must have clusters of its own
        found.emplace(Located{std::move(directory), *entry});
    }
    // A path that ends in a separator names a directory.
    if (path.find_last_of("\\/") == path.size() - 1 && !found->entry.isDirectory())
        return std::nullopt;
    return found;
}

FatVolume::Located FatVolume::LocateFile(std::string_view path) {
    std::optional<Located> found = Locate(path);
    if (!found || found->entry.isDirectory())
        Fail(device_.name(), "no such file: " + std::string(path));
    return std::move(*found);
}

// A directory as read since the last write: a lookup of each entry of a large directory reads
// and indexes it once.
std::shared_ptr<const FatDirectory> FatVolume::Directory(uint32_t firstCluster) {
    std::shared_ptr<const FatDirectory>& directory = directories_[firstCluster];
    if (!directory)
        directory = std::make_shared<const FatDirectory>(device_, boot_, fat_, firstCluster);
    return directory;
}

std::shared_ptr<const FatDirectory> FatVolume::LoadDirectory(std::string_view path) {
    if (Components(path).empty())
        return Directory(0);
    std::optional<Located> found = Locate(path);
    if (!found || !found->entry.isDirectory() || found->entry.firstCluster == 0)
        Fail(device_.name(), "no such directory: " + std::string(path));
    return Directory(found->entry.firstCluster);
}

std::optional<DirectoryEntry> FatVolume::Find(std::string_view path) {
    std::optional<Located> found = Locate(path);
    if (!found)
        return std::nullopt;
    return found->entry;
}

// An entry that a lookup of its name does not find (an earlier entry answers to the same name)
// is left out, so that every name listed opens back as the entry listed; so is a "." or ".."
// out of its place, which names no file.
std::vector<DirectoryEntry> FatVolume::List(std::string_view directoryPath) {
    const std::shared_ptr<const FatDirectory> directory = LoadDirectory(directoryPath);
    std::vector<DirectoryEntry> entries;
    for (const DirectoryEntry& entry : directory->entries())
        if (!entry.isVolumeLabel() && entry.name != "." && entry.name != ".." &&
            directory->FoundByName(entry))
            entries.push_back(entry);
    return entries;
}

std::vector<uint8_t> FatVolume::ReadFile(std::string_view path, uint64_t maxBytes) {
    const DirectoryEntry entry = LocateFile(path).entry;
    if (entry.size > maxBytes)
        Fail(device_.name(), "file too large: " + std::string(path));
    std::vector<uint8_t> content(entry.size);
    if (entry.size == 0)
        return content;
    const std::optional<std::vector<uint32_t>> chain = fat_.Chain(entry.firstCluster);
    if (!chain || chain->size() < ClustersFor(entry.size))
        Fail(device_.name(), "the chain of clusters of " + std::string(path) + " is damaged");
    ReadClusters(device_, boot_, *chain, content);
    return content;
}

uint32_t FatVolume::ClustersFor(uint64_t bytes) const {
    return static_cast<uint32_t>((bytes + boot_.clusterBytes() - 1) / boot_.clusterBytes());
}

namespace {

// The fault of a subdirectory's "." and ".." entries, as fsck.fat judges them: "." first,
// naming the directory itself, ".." second, naming its parent (0 for the root).
std::optional<std::string> DotEntriesFault(const FatDirectory& directory, uint32_t cluster,
                                           uint32_t parent, const std::string& name) {
    const std::vector<DirectoryEntry>& entries = directory.entries();
    for (uint32_t slot = 0; slot < 2; ++slot) {
        const char* const dots = slot == 0 ? "\".\"" : "\"..\"";
        const DirectoryEntry* entry = entries.size() > slot ? &entries[slot] : nullptr;
        if (!entry || entry->slot != slot || !entry->isDotEntry() || !entry->isDirectory())
            return name + " has no " + dots + " entry in its slot " + std::to_string(slot + 1);
        if (entry->firstCluster != (slot == 0 ? cluster : parent))
            return "the " + std::string(dots) + " entry of " + name +
                   (slot == 0 ? " does not name the directory itself"
                              : " does not name its parent directory");
    }
    return std::nullopt;
}

// The fault of one entry of a directory as such, apart from its chain: a short name that only
// "." and ".." may have, a short name another entry has too, a directory with a size.
std::optional<std::string> EntryFault(const DirectoryEntry& entry,
                                      std::set<ShortName>& shortNames) {
    if (entry.hasDotName())
        return "the short name of an entry begins with a dot: " + entry.shortName;
    if (!shortNames.insert(entry.rawShortName).second)
        return "two entries of a directory have the short name " + entry.shortName;
    if (entry.isDirectory() && entry.size != 0)
        return "the directory " + entry.name + " has a size";
    return std::nullopt;
}

} // namespace

// Walks every directory from the root, following each entry's chain once; a cluster reached
// twice means two entries cross. Each directory's clusters are owned before it is read, so the
// walk ends on any volume.
FatVolume::TreeScan FatVolume::ScanTree() {
    TreeScan scan{std::nullopt, std::vector<uint8_t>(size_t{fat_.lastCluster()} + 1, 0)};
    auto own = [&](uint32_t head, const std::string& name) -> std::optional<size_t> {
        const std::optional<std::vector<uint32_t>> chain = fat_.Chain(head);
        if (!chain) {
            scan.fault = "the chain of clusters of " + name + " is damaged";
            return std::nullopt;
        }
        for (uint32_t cluster : *chain) {
            if (scan.owned[cluster]) {
                scan.fault = name + " crosses another file at cluster " + std::to_string(cluster);
                return std::nullopt;
            }
            scan.owned[cluster] = 1;
        }
        return chain->size();
    };
    if (boot_.type == FatType::Fat32 && !own(boot_.rootCluster, "the root directory"))
        return scan;
    struct Pending {
        uint32_t cluster; // 0: the root
        uint32_t parent;
        std::string name;
    };
    std::vector<Pending> pending{{0, 0, "the root directory"}};
    while (!pending.empty()) {
        const Pending at = std::move(pending.back());
        pending.pop_back();
        std::optional<FatDirectory> directory;
        try {
            directory.emplace(device_, boot_, fat_, at.cluster);
        } catch (const std::exception&) {
            scan.fault = "a directory's chain of clusters is damaged";
            return scan;
        }
        const bool root = at.cluster == 0;
        if (!root && (scan.fault = DotEntriesFault(*directory, at.cluster, at.parent, at.name)))
            return scan;
        std::set<ShortName> shortNames;
        for (const DirectoryEntry& entry : directory->entries()) {
            if (entry.isVolumeLabel() || (!root && entry.isDotEntry()))
                continue;
            if ((scan.fault = EntryFault(entry, shortNames)))
                return scan;
            if (entry.firstCluster == 0) {
                if (entry.isDirectory() || entry.size != 0) {
                    scan.fault = entry.name + " has no clusters";
                    return scan;
                }
                continue;
            }
            const std::optional<size_t> length = own(entry.firstCluster, entry.name);
            if (!length)
                return scan;
            if (entry.isDirectory()) {
                pending.push_back({entry.firstCluster, at.cluster, entry.name});
            } else if (*length != ClustersFor(entry.size)) {
                scan.fault = "the size of " + entry.name + " does not match its clusters";
                return scan;
            }
        }
    }
    return scan;
}

std::optional<std::string> FatVolume::FindFault() {
    if (fault_)
        return *fault_;
    if (boot_.dirty) {
        fault_.emplace("the volume is marked dirty");
    } else if (std::optional<std::string> fault = fat_.FindFault()) {
        fault_.emplace(std::move(fault));
    } else if (std::optional<uint32_t> copy = fat_.FindDisagreeingCopy(device_)) {
        fault_.emplace("FAT copy " + std::to_string(*copy + 1) + " differs from copy " +
                       std::to_string(boot_.activeFat + 1));
    } else {
        fault_.emplace(ScanTree().fault);
    }
    return *fault_;
}

void FatVolume::FailNotSound(const std::string& reason) {
    disk::FailNotSound(device_.name(), reason);
}

void FatVolume::RequireSound() {
    if (std::optional<std::string> fault = FindFault())
        FailNotSound(*fault);
}

// Free clusters for new chains. A FAT12 entry that lies across two sectors is written by two
// sector writes, and a death between them would leave it half old, half new: pointing into any
// cluster, another file's too. Such clusters are never taken, so that chaining new clusters
// writes each entry in one sector, whole or not at all.
std::vector<uint32_t> FatVolume::Allocate(uint32_t count,
                                          const std::function<bool(uint32_t)>& fits) {
    std::vector<uint32_t> clusters;
    const uint32_t total = boot_.clusterCount;
    for (uint32_t step = 0; step < total && clusters.size() < count; ++step) {
        const uint32_t cluster = 2 + (nextFree_ - 2 + step) % total;
        if (fat_.Get(cluster) == 0 && !fat_.Straddles(cluster) && (!fits || fits(cluster)))
            clusters.push_back(cluster);
    }
    if (clusters.size() < count)
        Fail(device_.name(), "the disk is full");
    if (!clusters.empty())
        nextFree_ = clusters.back() == fat_.lastCluster() ? 2 : clusters.back() + 1;
    return clusters;
}

// Writes the content into the clusters, each run of consecutive clusters in one write; the
// last cluster is filled up with zeros.
void FatVolume::WriteClusters(const std::vector<uint32_t>& clusters,
                              std::span<const uint8_t> content) {
    const uint32_t clusterBytes = boot_.clusterBytes();
    std::vector<uint8_t> run;
    for (size_t i = 0; i < clusters.size(); ++i) {
        const size_t from = std::min(content.size(), i * size_t{clusterBytes});
        const size_t part = std::min<size_t>(clusterBytes, content.size() - from);
        const size_t start = run.size();
        run.resize(start + clusterBytes, 0);
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(from), part, run.begin() + start);
        const bool runEnds = i + 1 == clusters.size() || clusters[i + 1] != clusters[i] + 1;
        if (runEnds) {
            const uint32_t first = clusters[i + 1 - run.size() / clusterBytes];
            device_.Write(boot_.clusterOffset(first), run);
            run.clear();
        }
    }
}

void FatVolume::FlushFat() {
    fat_.Flush(device_);
}

// Drops a directory that a write changed; the others read stay as they are.
void FatVolume::Forget(const FatDirectory& directory) {
    std::erase_if(directories_, [&](const auto& held) { return held.second.get() == &directory; });
}

void FatVolume::ChainClusters(const std::vector<uint32_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i)
        fat_.Set(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : fat_.endOfChain());
    FlushFat();
}

// Whether setting the entry to `value` changes both of the sectors that a FAT12 entry across a
// sector boundary lies in, which no single sector write does whole.
bool FatVolume::ChangesBothSectors(uint32_t cluster, uint32_t value) const {
    if (!fat_.Straddles(cluster))
        return false;
    const uint32_t first = fat_.FirstSectorBits(cluster);
    const uint32_t changed = fat_.Get(cluster) ^ value;
    return (changed & first) != 0 && (changed & 0x0FFF & ~first) != 0;
}

// Frees the clusters in every FAT copy. An entry across two sectors that differs from 0 in both
// (a chain another system wrote) is freed afterwards, a half at a time.
void FatVolume::FreeClusters(const std::vector<uint32_t>& clusters, const HelperNotice& notice) {
    std::vector<uint32_t> acrossSectors;
    for (uint32_t cluster : clusters) {
        if (ChangesBothSectors(cluster, 0))
            acrossSectors.push_back(cluster);
        else
            fat_.Set(cluster, 0);
    }
    FlushFat();
    for (uint32_t cluster : acrossSectors) {
        device_.Sync();
        FreeAcrossSectors(cluster, notice);
    }
}

// Two values on the way from a FAT12 entry's value to 0, each step changing the bits of one sector
// only: the first sets the bits of one sector to some x, the second clears the other sector's,
// which leaves x, and the last step clears x. Each value is the old one, 0, or a free cluster that
// will serve as a helper; nothing when no free cluster fits.
std::optional<std::pair<uint32_t, uint32_t>> FatVolume::WayToFree(uint32_t cluster) const {
    const uint32_t old = fat_.Get(cluster);
    auto fits = [&](uint32_t value) {
        return value == 0 || value == old ||
               (fat_.InRange(value) && value != cluster && fat_.Get(value) == 0 &&
                !fat_.Straddles(value));
    };
    const uint32_t first = fat_.FirstSectorBits(cluster);
    for (uint32_t half : {first, 0x0FFF & ~first}) {
        for (uint32_t x = 0; x <= 0x0FFF; ++x) {
            if ((x & ~half) != 0)
                continue;
            const uint32_t step = (old & ~half) | x;
            if (fits(step) && fits(x) && step != x)
                return std::make_pair(step, x);
        }
    }
    return std::nullopt;
}

// A death between the two sector writes of an entry across a sector boundary would leave it half
// old, half new: pointing at any cluster, another file's too. So the entry goes to 0 one sector
// at a time, through values that point only at helper clusters marked as the end of a chain
// beforehand and freed afterwards. A death on the way leaves the entry old, 0, or pointing at a
// helper: clusters of no file, whose chains end where they should.
void FatVolume::FreeAcrossSectors(uint32_t cluster, const HelperNotice& notice) {
    const std::optional<std::pair<uint32_t, uint32_t>> way = WayToFree(cluster);
    if (!way) {
        // No free cluster fits (a disk nearly full): written as it is, in one flush.
        fat_.Set(cluster, 0);
        FlushFat();
        return;
    }
    const uint32_t old = fat_.Get(cluster);
    std::vector<uint32_t> helpers;
    for (uint32_t value : {way->first, way->second})
        if (value != 0 && value != old)
            helpers.push_back(value);
    if (notice)
        notice(helpers);
    for (uint32_t helper : helpers)
        fat_.Set(helper, fat_.endOfChain());
    FlushFat();
    for (uint32_t value : {way->first, way->second, 0u}) {
        device_.Sync();
        fat_.Set(cluster, value);
        FlushFat();
    }
    device_.Sync();
    for (uint32_t helper : helpers)
        fat_.Set(helper, 0);
    FlushFat();
}

// Writes whole slots into the one sector that holds them: read, change, write back.
void FatVolume::WriteSlots(const FatDirectory& directory, uint32_t firstSlot,
                           std::span<const uint8_t> slots) {
    const uint64_t offset = directory.SlotOffset(firstSlot);
    const uint64_t sectorStart = offset / boot_.bytesPerSector * boot_.bytesPerSector;
    std::vector<uint8_t> sector(boot_.bytesPerSector);
    device_.Read(sectorStart, sector);
    std::copy(slots.begin(), slots.end(),
              sector.begin() + static_cast<std::ptrdiff_t>(offset - sectorStart));
    device_.Write(sectorStart, sector);
    Forget(directory);
}

void FatVolume::WriteEntry(const FatDirectory& directory, const DirectoryEntry& entry) {
    const size_t at = size_t{entry.slot} * kEntryBytes;
    std::vector<uint8_t> slot(directory.bytes().begin() + static_cast<std::ptrdiff_t>(at),
                              directory.bytes().begin() +
                                  static_cast<std::ptrdiff_t>(at + kEntryBytes));
    WriteShortEntry(entry, slot);
    WriteSlots(directory, entry.slot, slot);
}

// FAT32 keeps a count of free clusters in its FSInfo sector. While a write is in flight the
// count is marked unknown, so that a death leaves no false count; afterwards it is the true one.
bool FatVolume::SetFreeCount(std::optional<uint32_t> count) {
    std::optional<std::vector<uint8_t>> sector = ReadFsInfo();
    if (!sector)
        return false;
    base::StoreLe32(*sector, 488, count.value_or(kUnknownFreeCount));
    if (count)
        base::StoreLe32(*sector, 492, nextFree_);
    device_.Write(uint64_t{boot_.fsInfoSector} * boot_.bytesPerSector, *sector);
    return true;
}

void FatVolume::ReplaceContent(std::string_view path, std::span<const uint8_t> content,
                               DosTime stamp, uint8_t attributes, InFlightJournal& journal) {
    RequireSound();
    if (content.size() > 0xFFFFFFFFu)
        Fail(device_.name(), "a file on FAT holds less than 4 GB");
    Located target = LocateFile(path);
    const std::vector<uint32_t> oldChain = target.entry.firstCluster == 0
                                               ? std::vector<uint32_t>{}
                                               : fat_.Chain(target.entry.firstCluster).value();
    const std::vector<uint32_t> newChain = Allocate(ClustersFor(content.size()));
    std::vector<uint32_t> inFlight = newChain;
    inFlight.insert(inFlight.end(), oldChain.begin(), oldChain.end());

    // The order of a replacement, each step on the medium before the next begins, so that a
    // death anywhere leaves the file whole (old or new) and at worst clusters of no file:
    // 0. the FSInfo free count is marked unknown;
    const bool marked = SetFreeCount(std::nullopt);
    // 1. the new content goes into free clusters, synced with the mark, which must be on the
    //    medium before any chain; the content itself must be there only before the entry
    //    switches to it, which the sync after the chain sees to;
    WriteClusters(newChain, content);
    if (marked)
        device_.Sync();
    Reached(Step::DataWritten);
    // 2. the in-flight record is handed over, then the new clusters are chained in every FAT
    //    copy (no entry holds them yet);
    journal.Begin(InFlightRecord::Of(boot_.volumeSerial, inFlight));
    ChainClusters(newChain);
    device_.Sync();
    Reached(Step::Chained);
    // 3. the entry switches to the new chain in one sector write;
    target.entry.firstCluster = newChain.empty() ? 0 : newChain.front();
    target.entry.size = static_cast<uint32_t>(content.size());
    target.entry.writeDate = stamp.date;
    target.entry.writeTime = stamp.time;
    target.entry.attributes = static_cast<uint8_t>(
        (target.entry.attributes & ~kChangeableAttributes) | (attributes & kChangeableAttributes));
    WriteEntry(*target.directory, target.entry);
    device_.Sync();
    Reached(Step::EntrySwitched);
    // 4. the old chain, which no entry holds any more, is freed (helper clusters that a FAT12
    //    entry across two sectors needs on its way to free are added to the record first);
    FreeClusters(oldChain, [&](const std::vector<uint32_t>& helpers) {
        inFlight.insert(inFlight.end(), helpers.begin(), helpers.end());
        journal.Begin(InFlightRecord::Of(boot_.volumeSerial, inFlight));
    });
    device_.Sync();
    Reached(Step::OldChainFreed);
    // 5. the free count is true again, and the record is done with. Neither needs a sync of its
    //    own: a count still marked unknown is a sound state, and the frees it counts are on the
    //    medium already, so a record that outlives them only frees what no entry holds.
    SetFreeCount(fat_.CountFree());
    journal.End();
}

void FatVolume::SetAttributes(std::string_view path, uint8_t attributes) {
    RequireSound();
    std::optional<Located> found = Locate(path);
    if (!found)
        Fail(device_.name(), "no such file: " + std::string(path));
    found->entry.attributes = static_cast<uint8_t>(
        (found->entry.attributes & ~kChangeableAttributes) | (attributes & kChangeableAttributes));
    WriteEntry(*found->directory, found->entry);
    device_.Sync();
}

ShortName FatVolume::MakeAlias(const FatDirectory& directory, std::u16string_view longName) const {
    bool needsTail = false;
    const ShortName basis = AliasBasis(longName, &needsTail);
    if (!needsTail && !directory.HoldsShortName(basis))
        return basis;
    for (uint32_t n = 1; n <= 999999; ++n) {
        const ShortName alias = WithNumericTail(basis, n);
        if (!directory.HoldsShortName(alias))
            return alias;
    }
    Fail(device_.name(), "no short name is left for " + base::Utf16ToUtf8(longName));
}

// Writes new entries at `run`. The end mark must not stand before them: the free slots from the
// end mark up to the run become deleted entries, sector by sector in order, the last of them
// together with the new entries in the one sector that holds those.
void FatVolume::WriteNewEntries(const FatDirectory& directory, uint32_t run,
                                std::span<const uint8_t> entries) {
    const uint32_t perSector = boot_.bytesPerSector / kEntryBytes;
    const uint32_t runSector = run / perSector;
    std::vector<uint8_t> slots;
    uint32_t firstSlot = directory.EndMark();
    for (uint32_t slot = firstSlot; slot < run; ++slot) {
        if (!slots.empty() && slot % perSector == 0) {
            WriteSlots(directory, firstSlot, slots);
            slots.clear();
            firstSlot = slot;
        }
        const size_t at = size_t{slot} * kEntryBytes;
        slots.insert(slots.end(), directory.bytes().begin() + static_cast<std::ptrdiff_t>(at),
                     directory.bytes().begin() + static_cast<std::ptrdiff_t>(at + kEntryBytes));
        slots[slots.size() - kEntryBytes] = kDeletedMark;
    }
    if (firstSlot >= run || firstSlot / perSector != runSector) {
        if (!slots.empty())
            WriteSlots(directory, firstSlot, slots);
        slots.clear();
        firstSlot = run;
    }
    slots.insert(slots.end(), entries.begin(), entries.end());
    WriteSlots(directory, firstSlot, slots);
}

DirectoryEntry FatVolume::CreateFile(std::string_view path, std::span<const uint8_t> content,
                                     DosTime stamp, uint8_t attributes, InFlightJournal& journal) {
    RequireSound();
    const size_t split = path.find_last_of("\\/");
    const std::string_view parent = split == std::string_view::npos ? "" : path.substr(0, split);
    const std::string_view name = split == std::string_view::npos ? path : path.substr(split + 1);
    const std::optional<std::u16string> longName = base::Utf8ToUtf16(name);
    if (!longName || !IsValidLongName(*longName))
        Fail(device_.name(), "invalid file name: " + std::string(path));
    if (content.size() > 0xFFFFFFFFu)
        Fail(device_.name(), "a file on FAT holds less than 4 GB");
    const std::shared_ptr<const FatDirectory> held = LoadDirectory(parent);
    const FatDirectory& directory = *held;
    if (directory.Find(name))
        Fail(device_.name(), "already exists: " + std::string(path));

    DirectoryEntry entry;
    entry.rawShortName = MakeAlias(directory, *longName);
    entry.attributes = attributes & kChangeableAttributes;
    entry.size = static_cast<uint32_t>(content.size());
    entry.writeDate = stamp.date;
    entry.writeTime = stamp.time;
    const uint32_t slotCount =
        static_cast<uint32_t>(EncodeEntries(*longName, entry).size() / kEntryBytes);
    if (slotCount > boot_.bytesPerSector / kEntryBytes)
        Fail(device_.name(), "the name is too long for this volume: " + std::string(path));
    const std::optional<uint32_t> run = directory.FindFreeRun(slotCount);
    const bool grow = !run;
    if (grow && (directory.fixedRoot() ||
                 directory.bytes().size() + boot_.clusterBytes() > 65536 * kEntryBytes))
        Fail(device_.name(), parent.empty() ? std::string("the root directory is full")
                                            : "the directory is full: " + std::string(parent));
    std::vector<uint32_t> clusters = Allocate(ClustersFor(content.size()));
    // The directory's last entry goes from the end of a chain to the new cluster in one sector
    // write: a FAT12 entry across two sectors takes a cluster that leaves one of them as it was.
    const uint32_t directoryCluster =
        grow ? Allocate(1,
                        [&](uint32_t cluster) {
                            return !ChangesBothSectors(directory.clusters().back(), cluster) &&
                                   std::find(clusters.begin(), clusters.end(), cluster) ==
                                       clusters.end();
                        })
                   .front()
             : 0;
    entry.firstCluster = clusters.empty() ? 0 : clusters.front();
    const std::vector<uint8_t> entries = EncodeEntries(*longName, entry);
    std::vector<uint32_t> inFlight = clusters;
    if (grow)
        inFlight.push_back(directoryCluster);

    // The order of a creation, each step on the medium before the next begins, so that a death
    // anywhere leaves no file or the whole file, and at worst clusters of no file:
    // 0. the FSInfo free count is marked unknown;
    SetFreeCount(std::nullopt);
    // 1. the content goes into free clusters, and a cluster that will grow the directory is
    //    filled with end marks;
    WriteClusters(clusters, content);
    if (grow)
        WriteClusters({directoryCluster}, {});
    device_.Sync();
    Reached(Step::DataWritten);
    // 2. the in-flight record is handed over, then the content's clusters are chained; a new
    //    directory cluster is marked the end of a chain before the directory's last cluster
    //    links to it, so that the directory is never cut short;
    journal.Begin(InFlightRecord::Of(boot_.volumeSerial, inFlight));
    ChainClusters(clusters);
    if (grow) {
        ChainClusters({directoryCluster});
        fat_.Set(directory.clusters().back(), directoryCluster);
        FlushFat();
        Forget(directory); // it has grown
    }
    device_.Sync();
    Reached(Step::Chained);
    // 3. the entries go into one sector of the directory;
    const uint32_t firstSlot = grow ? directory.slotCount() : *run;
    if (grow)
        WriteNewEntries(*Directory(directory.clusters().front()), firstSlot, entries);
    else
        WriteNewEntries(directory, firstSlot, entries);
    device_.Sync();
    Reached(Step::EntrySwitched);
    // 4. the free count is true again, and the record is done with, without a sync of their
    //    own (as after a replacement).
    SetFreeCount(fat_.CountFree());
    journal.End();

    entry.firstSlot = firstSlot;
    entry.slot = firstSlot + slotCount - 1;
    entry.shortName = ShortNameText(entry.rawShortName);
    entry.name = std::string(name);
    entry.hasLongName = slotCount > 1;
    return entry;
}

void FatVolume::FinishInFlight(const InFlightRecord& record) {
    if (record.volumeSerial != boot_.volumeSerial)
        return;
    if (boot_.dirty)
        FailNotSound("the volume is marked dirty");
    const TreeScan scan = ScanTree();
    if (scan.fault)
        FailNotSound(*scan.fault);
    // A killed write may have left its clusters half chained or half freed, and the FAT copies
    // different there: those clusters are freed in memory first, then the table is judged.
    std::vector<uint32_t> lost;
    std::vector<std::pair<uint32_t, uint32_t>> acrossSectors; // entries freed a half at a time
    for (uint32_t cluster : record.Clusters()) {
        if (fat_.InRange(cluster) && !scan.owned[cluster]) {
            lost.push_back(cluster);
            if (ChangesBothSectors(cluster, 0))
                acrossSectors.emplace_back(cluster, fat_.Get(cluster));
            fat_.Set(cluster, 0);
        }
    }
    std::optional<std::string> fault = fat_.FindFault();
    for (uint32_t cluster : fat_.DifferingClusters(device_))
        if (!fault && std::find(lost.begin(), lost.end(), cluster) == lost.end())
            fault = "the FAT copies differ";
    if (fault) {
        fault_.emplace(fault);
        FailNotSound(*fault);
    }
    SetFreeCount(std::nullopt);
    std::vector<uint32_t> later;
    for (const auto& [cluster, value] : acrossSectors) {
        fat_.Set(cluster, value);
        later.push_back(cluster);
    }
    FlushFat();
    FreeClusters(later);
    device_.Sync();
    SetFreeCount(fat_.CountFree());
    device_.Sync();
    fault_.reset();
}

} // namespace platform::disk

#include "engine/Zorvelin_Main.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/LogoCandidate.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/Runtime.h"

namespace {

bool HasDirectoryPart(std::string_view mask) {
    return mask.find_first_of("\\/") != std::string_view::npos;
}

// The scan's rule for one entry that a search reports: false when the list was full already,
// which ends the scan; a file of a logo's size is appended.
bool TakeReported(Logo_sys& slot, std::string_view directory, std::string_view name,
                  std::uint64_t size) {
    // A full list ends the scan at any entry the search reports, whatever its size.
    if (slot.FileCount >= MaxFiles)
        return false;
    // The rule looks at names and sizes only, so the entries' attributes are never read.
    if (!LogoCandidateRule::SizeFits(size))
        return true;
    std::string& candidate = slot.Files[slot.FileCount++];
    candidate.reserve(directory.size() + 1 + name.size());
    candidate.assign(directory).append("\\").append(name);
    return true;
}

} // namespace

bool TZorvelin::ScanDir(Logo_sys& slot, std::string_view directory, std::string_view mask) {
    std::string pattern;
    pattern.reserve(directory.size() + 1 + mask.size());
    pattern.append(directory).append("\\").append(mask);

    platform::FileSearch search;
    if (!search.FindFirst(pattern, LogoSearchAttributes))
        return true;
    do {
        if (!TakeReported(slot, directory, search.CurrentName(), search.CurrentSize()))
            return false;
    } while (search.FindNext());
    return true;
}

bool TZorvelin::ScanDirForMasks(Logo_sys& slot, std::string_view directory,
                                const std::vector<std::string>& masks) {
    // The directory is read once for all its masks. What the first mask takes is measured and
    // taken as it comes; the names the others take wait for their turn, unmeasured, so that the
    // list fills in the order of one search per mask and a name that a full list never reaches
    // is never looked at. A mask with a directory part searches that directory at its turn.
    const bool firstTakenAsItComes = !masks.empty() && !HasDirectoryPart(masks.front());
    std::vector<std::vector<std::string>> waiting(masks.size());
    platform::FileSearch search;
    if (search.FindFirstOfMasks(directory, masks, LogoSearchAttributes)) {
        do {
            const std::string& name = search.CurrentName();
            for (std::size_t i = 0; i < masks.size(); ++i) {
                if (!search.Takes(i))
                    continue;
                // Once the list is full, any entry that any search reports ends the scan.
                if (i == 0 && firstTakenAsItComes) {
                    const std::optional<std::uint64_t> size = search.SizeOf(name);
                    if (size && !TakeReported(slot, directory, name, *size))
                        return false;
                } else if (slot.FileCount < MaxFiles) {
                    waiting[i].push_back(name);
                } else if (search.SizeOf(name)) {
                    return false;
                }
            }
        } while (search.FindNext());
    }
    for (std::size_t i = firstTakenAsItComes ? 1 : 0; i < masks.size(); ++i) {
        if (HasDirectoryPart(masks[i])) {
            if (!ScanDir(slot, directory, masks[i]))
                return false;
            continue;
        }
        for (const std::string& name : waiting[i]) {
            const std::optional<std::uint64_t> size = search.SizeOf(name);
            if (size && !TakeReported(slot, directory, name, *size))
                return false;
        }
    }
    return true;
}

void TZorvelin::CollectFiles(Logo_sys& slot) {
    // The mask list cannot change during a scan, so one split serves every directory.
    const LogoCandidateRule rule(LogoFileMask);
    for (std::size_t i = 0; i < slot.DirCount; ++i) {
        if (!ScanDirForMasks(slot, slot.Dirs[i], rule.Masks()))
            return;
    }
}
bool TZorvelin::ChooseRandom(Logo_sys& slot) {
    // Each choice is among the valid files that the slot's directories hold now: a directory
    // removed a moment ago supplies nothing, and the list never fills up with repeats.
    ClearFiles(slot);
    CollectFiles(slot);
    if (slot.FileCount == 0)
        return false;
    // One sequence for the whole run: seeded from the clock at the first pick only, so that the
    // picks that follow it within the same millisecond (the other slots, Randomize All) do not
    // restart from the same seed and land on the same position of their lists.
    if (!GeneratorSeeded) {
        platform::Randomize();
        GeneratorSeeded = true;
    }
    slot.CurrentFile = slot.Files[platform::Random(slot.FileCount)];
    slot.Chosen = true;
    return true;
}

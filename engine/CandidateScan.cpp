#include "engine/Zorvelin_Main.h"

#include "engine/LogoCandidate.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "platform/rtl/Runtime.h"

bool TZorvelin::ScanDir(Logo_sys& slot, std::string_view directory, std::string_view mask) {
    std::string pattern;
    pattern.reserve(directory.size() + 1 + mask.size());
    pattern.append(directory).append("\\").append(mask);

    platform::FileSearch search;
    if (!search.FindFirst(pattern, LogoSearchAttributes))
        return true;
    do {
        // A full list ends the scan at any entry the search reports, whatever its size.
        if (slot.FileCount >= MaxFiles)
            return false;
        // The rule looks at names and sizes only, so the entries' attributes are never read.
        if (!LogoCandidateRule::SizeFits(search.CurrentSize()))
            continue;
        const std::string& name = search.CurrentName();
        std::string& candidate = slot.Files[slot.FileCount++];
        candidate.reserve(directory.size() + 1 + name.size());
        candidate.assign(directory).append("\\").append(name);
    } while (search.FindNext());
    return true;
}

void TZorvelin::CollectFiles(Logo_sys& slot) {
    // The mask list cannot change during a scan, so one split serves every directory.
    const LogoCandidateRule rule(LogoFileMask);
    for (std::size_t i = 0; i < slot.DirCount; ++i) {
        for (const std::string& mask : rule.Masks()) {
            if (!ScanDir(slot, slot.Dirs[i], mask))
                return;
        }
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

/*
 * Sets up and edits the table of logo slots, each holding a list of directories and a list of
 * files. Init ties names and pointers to the slots, then LoadState empties them, loads the
 * settings and works out each slot's current path. The other loops over slots go through LogoRefs,
 * so Init must run first. Entries at or past a list's count are not in use.
 */
#include "engine/Zorvelin_Main.h"

#include "engine/LogoCandidate.h"
#include "platform/rtl/FileServices.h"

namespace {

constexpr std::array<const char*, SlotCount> SlotNames = {"Logo.sys", "Logow.sys", "Logos.sys"};

} // namespace

void TZorvelin::Init(SettingsLoad load) {
    Interactive = true;
    for (std::size_t i = 0; i < SlotCount; ++i) {
        LogoRefs[i] = &Logos[i];
        LogoRefs[i]->Name = SlotNames[i];
    }
    LoadState(load);
}

void TZorvelin::LoadState(SettingsLoad load) {
    for (Logo_sys* slot : LogoRefs) {
        slot->DirCount = 0;
        slot->FileCount = 0;
        slot->Marked = false;
        slot->Chosen = false;
    }
    LoadSettings(load);
    for (Logo_sys* slot : LogoRefs)
        slot->CurrentFile = TargetPath(*slot);
}

// False means a missing directory or a full list; AddSavedDir tests only for the full list, and
// neither looks for duplicates.
bool TZorvelin::AddDir(std::string_view path, Logo_sys& slot) {
    return platform::DirectoryExists(path) && AddSavedDir(path, slot);
}

bool TZorvelin::AddSavedDir(std::string_view path, Logo_sys& slot) {
    if (slot.DirCount >= MaxDirs)
        return false;
    slot.Dirs[slot.DirCount++] = std::string(path);
    return true;
}

void TZorvelin::RemoveDir(std::uint8_t index, Logo_sys& slot) {
    // The only caller passes rows of a list that mirrors Dirs; anything else is ignored rather
    // than allowed to corrupt the list.
    if (index >= slot.DirCount)
        return;
    // With DirCount 4 and index 1, entries 2 and 3 move down to 1 and 2, and entry 3 is then
    // emptied.
    for (std::size_t i = index; i + 1 < slot.DirCount; ++i)
        slot.Dirs[i] = std::move(slot.Dirs[i + 1]);
    --slot.DirCount;
    slot.Dirs[slot.DirCount].clear();
    slot.Dirs[slot.DirCount].shrink_to_fit();
}

void TZorvelin::MarkAll() {
    for (Logo_sys* slot : LogoRefs)
        slot->Marked = true;
}

void TZorvelin::FreeLists() {
    for (Logo_sys* slot : LogoRefs) {
        for (std::size_t i = 0; i < slot->DirCount; ++i)
            std::string().swap(slot->Dirs[i]);
        ClearFiles(*slot);
    }
}

void TZorvelin::ClearFiles(Logo_sys& slot) {
    // Swapping with a temporary releases the string's buffer, which clear() alone may keep.
    for (std::size_t i = 0; i < slot.FileCount; ++i)
        std::string().swap(slot.Files[i]);
    slot.FileCount = 0;
}

std::string TZorvelin::TargetPath(const Logo_sys& slot) const {
    // The test is by address, so a copy of the first slot would get the WinDir path. BootDir must
    // already end in a separator, as none is added.
    if (&slot == &Logos[0])
        return BootDir + slot.Name;
    return WinDir + "\\" + slot.Name;
}

void TZorvelin::SetLogoFileMask(std::string_view mask) {
    LogoFileMask = std::string(WithinMaskLength(mask));
}

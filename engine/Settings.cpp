#include "engine/RegistryLayout.h"
#include "engine/StartupEntry.h"
#include "engine/StringLists.h"
#include "engine/Zorvelin_Main.h"

using platform::RootKey;
using platform::TRegistry;

namespace {

void LoadDirLists(TRegistry& registry, TZorvelin& logoSet) {
    for (Logo_sys* slot : logoSet.LogoRefs) {
        if (!registry.ValueExists(slot->Name)) {
            registry.WriteString(slot->Name, "");
            continue;
        }
        // Every saved directory keeps its place, whether it is there now or not: a drive that is
        // away for one run must not lose its directories at the next save. Empty lines name no
        // directory and are dropped; the 33rd entry ends the list.
        for (const std::string& directory : SplitLines(registry.ReadString(slot->Name))) {
            if (!directory.empty() && !logoSet.AddSavedDir(directory, *slot))
                break;
        }
    }
}

void LoadFileMask(TRegistry& registry, TZorvelin& logoSet) {
    if (registry.ValueExists(MaskValue)) {
        logoSet.SetLogoFileMask(registry.ReadString(MaskValue));
        return;
    }
    registry.WriteString(MaskValue, DefaultMask);
    logoSet.SetLogoFileMask(DefaultMask);
}

// Fills a directory that the settings key lacks from the Windows Setup key (or the default),
// and writes it into the settings key, which is current again afterwards.
void CopySetupValue(TRegistry& registry, std::string& field, const char* name,
                    const char* defaultText) {
    const RootKey settingsRoot = registry.GetRootKey();
    const std::string settingsPath = "\\" + registry.CurrentPath();

    registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    if (registry.OpenKey(SetupKey, false) && registry.ValueExists(name))
        field = registry.ReadString(name);
    else
        field = defaultText;

    registry.SetRootKey(settingsRoot);
    registry.OpenKey(settingsPath, false);
    registry.WriteString(name, field);
}

void LoadSystemDirs(TRegistry& registry, TZorvelin& logoSet) {
    if (registry.ValueExists(BootDirValue))
        logoSet.BootDir = registry.ReadString(BootDirValue);
    else
        CopySetupValue(registry, logoSet.BootDir, BootDirValue, DefaultBootDir);
    if (registry.ValueExists(WinDirValue))
        logoSet.WinDir = registry.ReadString(WinDirValue);
    else
        CopySetupValue(registry, logoSet.WinDir, WinDirValue, DefaultWinDir);
}

void SaveSettingsValues(TRegistry& registry, const TZorvelin& logoSet) {
    registry.OpenKey(SettingsKey, true);
    for (const Logo_sys* slot : logoSet.LogoRefs) {
        registry.WriteString(slot->Name, JoinLines(std::span(slot->Dirs.data(), slot->DirCount)));
    }
    registry.WriteString(BootDirValue, logoSet.BootDir);
    registry.WriteString(WinDirValue, logoSet.WinDir);
    registry.WriteString(MaskValue, logoSet.LogoFileMask);
}

} // namespace

void TZorvelin::LoadSettings() {
    TRegistry registry;
    registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    bool createdUnderUser = false;
    if (!registry.KeyExists(SettingsKey)) {
        registry.SetRootKey(RootKey::HKEY_CURRENT_USER);
        createdUnderUser = !registry.KeyExists(SettingsKey);
    }
    registry.OpenKey(SettingsKey, true);

    LoadDirLists(registry, *this);
    LoadFileMask(registry, *this);
    LoadSystemDirs(registry, *this);

    // Settings found only under the current user stay there until a save has moved them to
    // the machine; only a key this load made up from defaults goes at once.
    if (createdUnderUser)
        registry.DeleteKey(SettingsKey);

    registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    ReadStartupEntry(registry, *this);
    registry.Commit();
}

void TZorvelin::SaveSettings() const {
    TRegistry registry;
    registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    // Without a machine-wide key the load read the settings from the current user's key, which
    // goes once they have all been written to the machine.
    const bool movedFromUser = !registry.KeyExists(SettingsKey);

    SaveSettingsValues(registry, *this);
    if (movedFromUser) {
        registry.SetRootKey(RootKey::HKEY_CURRENT_USER);
        registry.DeleteKey(SettingsKey);
        registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    }
    WriteStartupEntry(registry, *this);
    registry.Commit();
    // The host's entry follows the hives, which are saved even when it cannot be.
    SaveHostStartupEntry(*this);
}

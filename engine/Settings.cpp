#include "engine/RegistryLayout.h"
#include "engine/StartupEntry.h"
#include "engine/StringLists.h"
#include "engine/Zorvelin_Main.h"

using platform::RootKey;
using platform::TRegistry;

namespace {

// A missing value's default goes into the current key, unless the load only reads.
void WriteDefault(TRegistry& registry, SettingsLoad load, const std::string& name,
                  const std::string& text) {
    if (load == SettingsLoad::WriteDefaults)
        registry.WriteString(name, text);
}

void LoadDirLists(TRegistry& registry, SettingsLoad load, TZorvelin& logoSet) {
    for (Logo_sys* slot : logoSet.LogoRefs) {
        if (!registry.ValueExists(slot->Name)) {
            WriteDefault(registry, load, slot->Name, "");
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

void LoadFileMask(TRegistry& registry, SettingsLoad load, TZorvelin& logoSet) {
    if (registry.ValueExists(MaskValue)) {
        logoSet.SetLogoFileMask(registry.ReadString(MaskValue));
        return;
    }
    WriteDefault(registry, load, MaskValue, DefaultMask);
    logoSet.SetLogoFileMask(DefaultMask);
}

// Fills a directory that the settings key lacks from the Windows Setup key (or the default),
// and writes it into the settings key, which is current again afterwards.
void CopySetupValue(TRegistry& registry, SettingsLoad load, std::string& field, const char* name,
                    const char* defaultText) {
    const RootKey settingsRoot = registry.GetRootKey();
    const bool hasSettingsKey = registry.HasCurrentKey();
    const std::string settingsPath = "\\" + registry.CurrentPath();

    registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    if (registry.OpenKey(SetupKey, false) && registry.ValueExists(name))
        field = registry.ReadString(name);
    else
        field = defaultText;

    registry.SetRootKey(settingsRoot);
    if (hasSettingsKey && registry.OpenKey(settingsPath, false))
        WriteDefault(registry, load, name, field);
}

void LoadSystemDirs(TRegistry& registry, SettingsLoad load, TZorvelin& logoSet) {
    if (registry.ValueExists(BootDirValue))
        logoSet.BootDir = registry.ReadString(BootDirValue);
    else
        CopySetupValue(registry, load, logoSet.BootDir, BootDirValue, DefaultBootDir);
    if (registry.ValueExists(WinDirValue))
        logoSet.WinDir = registry.ReadString(WinDirValue);
    else
        CopySetupValue(registry, load, logoSet.WinDir, WinDirValue, DefaultWinDir);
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

void TZorvelin::LoadSettings(SettingsLoad load) {
    TRegistry registry;
    registry.SetRootKey(RootKey::HKEY_LOCAL_MACHINE);
    bool createdUnderUser = false;
    if (!registry.KeyExists(SettingsKey)) {
        registry.SetRootKey(RootKey::HKEY_CURRENT_USER);
        createdUnderUser = !registry.KeyExists(SettingsKey) && load == SettingsLoad::WriteDefaults;
    }
    // A load that only reads finds no current key where there are no settings, and so reads
    // every value as missing.
    registry.OpenKey(SettingsKey, load == SettingsLoad::WriteDefaults);

    LoadDirLists(registry, load, *this);
    LoadFileMask(registry, load, *this);
    LoadSystemDirs(registry, load, *this);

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

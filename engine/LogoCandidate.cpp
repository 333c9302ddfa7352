#include "engine/LogoCandidate.h"

#include <algorithm>

#include "engine/RegistryLayout.h"
#include "engine/StringLists.h"
#include "engine/Zorvelin_Main.h"
#include "platform/machine/Paths.h"
#include "platform/registry/Registry.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"

LogoCandidateRule::LogoCandidateRule(std::string_view maskList)
    : masks_(SplitCommaText(maskList)) {}

bool LogoCandidateRule::NameMatches(std::string_view name) const {
    // The directory search never reports a name that no Windows name could be, so the scan
    // cannot choose one whatever the masks say.
    if (!platform::IsWindowsName(name))
        return false;
    return std::any_of(masks_.begin(), masks_.end(), [name](const std::string& mask) {
        return platform::MatchesMask(name, mask);
    });
}

bool LogoCandidateRule::SizeFits(std::uint64_t size) {
    return size >= LogoMinSize && size < LogoMaxSize;
}

std::string_view WithinMaskLength(std::string_view maskList) {
    return maskList.substr(0, MaxMaskLength);
}

std::string SavedLogoFileMask() {
    // The same choice of key as the settings' load: the machine's when this process may use
    // it, else the current user's.
    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::HKEY_LOCAL_MACHINE);
    if (!registry.KeyExists(SettingsKey))
        registry.SetRootKey(platform::RootKey::HKEY_CURRENT_USER);
    if (registry.OpenKey(SettingsKey, false) && registry.ValueExists(MaskValue))
        return std::string(WithinMaskLength(registry.ReadString(MaskValue)));
    return DefaultMask;
}

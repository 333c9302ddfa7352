#include "engine/StartupEntry.h"

#include <algorithm>

#include "engine/RegistryLayout.h"
#include "engine/SlotSwitches.h"
#include "engine/StringLists.h"
#include "engine/Zorvelin_Main.h"
#include "platform/Runtime.h"

namespace {

constexpr std::array<const char*, SlotCount> StartupSwitches = {" -l", " -w", " -s"};

bool NeedsQuotes(std::string_view path) {
    return std::any_of(path.begin(), path.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return code <= 32 || c == ',' || c == '"';
    });
}

std::string Quoted(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    quoted += '"';
    return quoted;
}

} // namespace

void ReadStartupEntry(platform::TRegistry& registry, TZorvelin& logoSet) {
    // A missing Run key means no entry; the entry is never looked for in another key.
    if (!registry.OpenKey(RunKey, false) || !registry.ValueExists(StartupValue))
        return;
    logoSet.RunAtStartup = true;
    const std::vector<std::string> items = SplitCommaText(registry.ReadString(StartupValue));
    // The first item is the program's path; of the others only the second character counts.
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (items[i].size() < 2)
            continue;
        if (const auto slot = SlotOfSwitchLetter(items[i][1]))
            logoSet.StartupChecks[*slot] = true;
    }
}

std::string StartupCommand(std::string_view programPath, const TZorvelin& logoSet) {
    std::string command = NeedsQuotes(programPath) ? Quoted(programPath) : std::string(programPath);
    command += " -n";
    for (std::size_t i = 0; i < SlotCount; ++i) {
        if (logoSet.StartupChecks[i])
            command += StartupSwitches[i];
    }
    return command;
}

void WriteStartupEntry(platform::TRegistry& registry, const TZorvelin& logoSet) {
    if (logoSet.RunAtStartup) {
        // A fresh machine has no Run key yet: create it for the entry. Should that fail, the key
        // current before (the settings key) must not take the entry: with no key current, the
        // write fails with the registry's own error.
        if (!registry.OpenKey(RunKey, true))
            registry.CloseKey();
        registry.WriteString(StartupValue, StartupCommand(platform::ParamStr(0), logoSet));
    } else if (registry.OpenKey(RunKey, false) && registry.ValueExists(StartupValue)) {
        registry.DeleteValue(StartupValue);
    }
}

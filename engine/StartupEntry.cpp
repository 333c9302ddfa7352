#include "engine/StartupEntry.h"

#include <algorithm>

#include "engine/Autostart.h"
#include "engine/RegistryLayout.h"
#include "engine/SlotSwitches.h"
#include "engine/StringLists.h"
#include "engine/Zorvelin_Main.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/Runtime.h"

namespace {

constexpr std::array<const char*, SlotCount> StartupSwitches = {"-l", "-w", "-s"};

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

// The silent switch and the chosen slots' switches, in slot order.
std::vector<const char*> SwitchesOf(const TZorvelin& logoSet) {
    std::vector<const char*> switches{"-n"};
    for (std::size_t i = 0; i < SlotCount; ++i) {
        if (logoSet.StartupChecks[i])
            switches.push_back(StartupSwitches[i]);
    }
    return switches;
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
    for (const char* item : SwitchesOf(logoSet)) {
        command += ' ';
        command += item;
    }
    return command;
}

std::vector<std::string> HostStartupArguments(const std::filesystem::path& programFile,
                                              const std::filesystem::path& prefix,
                                              const TZorvelin& logoSet) {
    std::vector<std::string> arguments;
    if (prefix != platform::DefaultMachinePrefix())
        arguments = {"env", "ZORVELIN_PREFIX=" + prefix.string()};
    const std::string program = programFile.string();
    // env takes every operand that holds "=" for an assignment, and a desktop entry's program
    // may not hold one either: such a program is run by a shell, which gets its path as an
    // argument.
    if (program.find('=') != std::string::npos)
        arguments.insert(arguments.end(), {"sh", "-c", "exec \"$@\"", "sh"});
    arguments.push_back(program);
    for (const char* item : SwitchesOf(logoSet))
        arguments.emplace_back(item);
    return arguments;
}

void SaveHostStartupEntry(const TZorvelin& logoSet) {
    const std::filesystem::path& prefix = platform::MachinePrefix();
    const std::filesystem::path file = AutostartEntryFile(prefix);
    if (!logoSet.RunAtStartup) {
        RemoveAutostartEntry(file);
        return;
    }
    const std::vector<std::string> arguments =
        HostStartupArguments(platform::ProgramFile(), prefix, logoSet);
    WriteAutostartEntry(file, DesktopExec(arguments));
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

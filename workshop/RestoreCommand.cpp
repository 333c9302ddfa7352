#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/Originals.h"
#include "engine/SlotSwitches.h"
#include "engine/Zorvelin_Main.h"
#include "platform/error/PrintableText.h"
#include "platform/rtl/ErrorReport.h"
#include "workshop/Commands.h"

namespace workshop {

namespace {

using SlotChoice = std::array<bool, SlotCount>;

// --slot l|w|s, as often as wanted; without it, every slot.
SlotChoice ChosenSlots(Arguments arguments) {
    SlotChoice chosen{};
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (arguments[i] != "--slot")
            throw UsageError("restore takes no argument '" + arguments[i] + "'");
        if (i + 1 == arguments.size())
            throw UsageError("--slot wants a slot: l, w or s");
        const std::string& letter = arguments[i + 1];
        const auto slot = letter.size() == 1 ? SlotOfSwitchLetter(letter[0]) : std::nullopt;
        if (!slot)
            throw UsageError("no slot '" + letter + "': give l, w or s");
        chosen[*slot] = true;
    }
    if (arguments.empty())
        chosen.fill(true);
    return chosen;
}

} // namespace

// Puts back the chosen slots' logo files as they were before the program first replaced them,
// onto the installation they came from. Exit status 0 when every chosen slot was restored, 2 when
// some had no kept original (the others are restored), 1 (thrown) when one could not be
// restored, and then none is. The settings are only read.
int Restore(Arguments arguments) {
    const SlotChoice chosen = ChosenSlots(arguments);
    TZorvelin logoSet;
    logoSet.Init(SettingsLoad::ReadOnly);
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < SlotCount; ++i) {
        if (chosen[i])
            targets.push_back(logoSet.TargetPath(*logoSet.LogoRefs[i]));
    }
    const std::vector<std::string> missing = RestoreOriginals(targets, {LogoMinSize, LogoMaxSize});
    std::erase_if(targets, [&](const std::string& target) {
        return std::find(missing.begin(), missing.end(), target) != missing.end();
    });
    for (const std::string& target : targets)
        std::printf("Restored %s\n", platform::PrintableText(target).c_str());
    for (const std::string& target : missing)
        platform::ReportError("zorvelin-logo", "no original of " + target + " is kept");
    return missing.empty() ? 0 : 2;
}

} // namespace workshop

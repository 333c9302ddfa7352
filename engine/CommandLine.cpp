/*
 * Walks the arguments from left to right, so a directory goes to the slot whose switch came last
 * before it.
 */
#include "engine/Zorvelin_Main.h"

#include "engine/SlotSwitches.h"
#include "platform/rtl/Runtime.h"

bool IsSilentSwitch(std::string_view argument) {
    // The size test keeps a lone "-" or "/" from being read past its end.
    return argument.size() > 1 && (argument[0] == '-' || argument[0] == '/') &&
           (argument[1] == 'n' || argument[1] == 'N');
}

void TZorvelin::ParseCommandLine() {
    // Directories given before any slot switch go to slot 0; this loop marks a slot only at its
    // switch.
    Logo_sys* current = LogoRefs[0];
    for (int i = 1; i <= platform::ParamCount(); ++i) {
        const std::string argument = platform::ParamStr(i);
        if (argument.empty())
            continue;
        if (argument[0] != '-' && argument[0] != '/') {
            AddDir(argument, *current);
            continue;
        }
        // Only the second character counts: -l, /L and -Logos all select slot 0.
        const char action = argument.size() > 1 ? argument[1] : '\0';
        if (const auto slot = SlotOfSwitchLetter(action)) {
            current = LogoRefs[*slot];
            current->Marked = true;
        } else if (action == 'a' || action == 'A') {
            // The current slot stays as it was, so directories after -a still go to it.
            MarkAll();
        } else if (IsSilentSwitch(argument)) {
            Interactive = false;
        }
    }
}

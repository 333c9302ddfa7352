#include "engine/Zorvelin_Main.h"

#include "platform/Runtime.h"

void TZorvelin::ParseCommandLine() {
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
        switch (action) {
        case 'l':
        case 'L':
            current = LogoRefs[0];
            current->Marked = true;
            break;
        case 'w':
        case 'W':
            current = LogoRefs[1];
            current->Marked = true;
            break;
        case 's':
        case 'S':
            current = LogoRefs[2];
            current->Marked = true;
            break;
        case 'a':
        case 'A':
            MarkAll();
            break;
        case 'n':
        case 'N':
            Interactive = false;
            break;
        default:
            break;
        }
    }
}

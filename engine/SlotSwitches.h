#pragma once

#include <cstddef>
#include <optional>

// The letter of a switch that names a slot: l (Logo.sys), w (Logow.sys) or s (Logos.sys), in
// either case. The command line and the startup entry read slot switches by the same rule.
constexpr std::optional<std::size_t> SlotOfSwitchLetter(char letter) {
    switch (letter) {
    case 'l':
    case 'L':
        return 0;
    case 'w':
    case 'W':
        return 1;
    case 's':
    case 'S':
        return 2;
    default:
        return std::nullopt;
    }
}

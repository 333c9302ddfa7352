#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "base/AsciiFold.h"

// Sorts names as the system's lists show them: by name, with ASCII letters folded to lower case
// whatever the locale, so "_" comes before "a".
inline void SortNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return base::CompareIgnoringAsciiCase(a, b, base::Fold::Down) < 0;
    });
}

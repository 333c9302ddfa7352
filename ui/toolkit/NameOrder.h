#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

// Sorts names as the system's lists show them: by name, without regard to ASCII case.
inline void SortNames(std::vector<std::string>& names) {
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [&](char x, char y) { return lower(x) < lower(y); });
    });
}

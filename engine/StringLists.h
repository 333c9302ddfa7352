#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The two ways the program cuts text into items, as the string lists of the Windows run-time
// library do it, and the join that reverses the second.

// Items separated by commas and/or blanks (codes 1 to 32); an item that starts with a double
// quote runs to the closing quote, a doubled quote inside standing for one. Used for the mask
// list and the startup entry.
std::vector<std::string> SplitCommaText(std::string_view text);

// Lines cut at CR LF, a lone CR or a lone LF; the text ends at its first NUL, and a line break
// at the very end does not make an empty last line.
std::vector<std::string> SplitLines(std::string_view text);

// Each line followed by CR LF; an empty list is the empty string.
std::string JoinLines(std::span<const std::string> lines);

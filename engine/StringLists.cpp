/*
 * Cuts registry text into items and joins lines back for saving. Both splitters drop everything
 * from the first NUL on, then move one position through the text; each pass of their main loops
 * consumes at least one character, so they end on any input. SplitLines undoes JoinLines as long
 * as no line itself holds a CR, LF or NUL.
 */
#include "engine/StringLists.h"

namespace {

bool IsBlank(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

void SkipBlanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
}

// Reads a quoted item starting at the opening quote. Doubled quotes stand for one. Without a
// closing quote the item runs to the end of the text less its last character, which is what
// Windows programs have always read from such a text.
std::string ExtractQuoted(std::string_view text, std::size_t& pos) {
    std::string item;
    ++pos;
    while (pos < text.size()) {
        if (text[pos] != '"') {
            item += text[pos++];
        } else if (pos + 1 < text.size() && text[pos + 1] == '"') {
            item += '"';
            pos += 2;
        } else {
            ++pos;
            return item;
        }
    }
    // An unclosed "abc yields ab, and a lone opening quote yields an empty item.
    if (!item.empty())
        item.pop_back();
    return item;
}

} // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> items;
    std::size_t pos = 0;
    SkipBlanks(text, pos);
    while (pos < text.size()) {
        if (text[pos] == '"') {
            items.push_back(ExtractQuoted(text, pos));
        } else {
            const std::size_t start = pos;
            while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != ',')
                ++pos;
            items.emplace_back(text.substr(start, pos - start));
        }
        SkipBlanks(text, pos);
        // At most one comma is taken after an item, so a,,b gives a, an empty item and b, while
        // the comma ending "a," adds no empty item.
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            SkipBlanks(text, pos);
        }
    }
    return items;
}

std::vector<std::string> SplitLines(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
        // CR LF counts as one break, so a CR LF CR LF b gives a, an empty line and b; LF CR counts
        // as two.
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return lines;
}

std::string JoinLines(std::span<const std::string> lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

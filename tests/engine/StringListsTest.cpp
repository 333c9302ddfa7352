/*
 * Pins down how SplitCommaText and SplitLines cut text into items and how JoinLines puts lines
 * back together. The two splitters run over tables of input and expected items, with separators,
 * quotes, line breaks and NUL characters at the edges. Joined lines are also split again, which
 * must give back the same list.
 */
#include <gtest/gtest.h>

#include "engine/StringLists.h"

namespace {

using Items = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string text;
    Items items;
};

class CommaTextSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommaTextSplit, CutsIntoItems) {
    EXPECT_EQ(SplitCommaText(GetParam().text), GetParam().items);
}

// A quote that is never closed costs the last character, as if that were the closing quote: "abc
// gives ab, and "ab""cd gives ab"c. A quote counts only at the start of an item. The NUL case
// passes its length, 6, because a plain literal would already end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommaTextSplit,
    ::testing::Values(SplitCase{"CommaSeparated", "*.bmp,*.sys", {"*.bmp", "*.sys"}},
                      SplitCase{"BlankSeparated", "*.bmp *.sys", {"*.bmp", "*.sys"}},
                      SplitCase{"CommaAndBlanks", "  *.bmp ,\t *.sys  ", {"*.bmp", "*.sys"}},
                      SplitCase{"TwoCommasGiveEmptyItem", "*.bmp,,*.sys", {"*.bmp", "", "*.sys"}},
                      SplitCase{"LeadingCommaGivesEmptyItem", ",*.bmp", {"", "*.bmp"}},
                      SplitCase{"TrailingCommaGivesNothing", "*.bmp,", {"*.bmp"}},
                      SplitCase{"OnlyCommas", ",,,", {"", "", ""}}, SplitCase{"Empty", "", {}},
                      SplitCase{"AllBlank", " \t\r\n", {}},
                      SplitCase{"QuotedKeepsCommasAndBlanks", "\"a b,c\",d", {"a b,c", "d"}},
                      SplitCase{"DoubledQuoteStandsForOne", "\"say \"\"hi\"\"\"", {"say \"hi\""}},
                      SplitCase{"EmptyQuoted", "\"\",x", {"", "x"}},
                      SplitCase{"UnclosedQuoteLosesLastCharacter", "\"abc", {"ab"}},
                      SplitCase{"UnclosedQuoteWithOneCharacter", "\"a", {""}},
                      SplitCase{"UnclosedQuoteWithDoubledQuote", "\"ab\"\"cd", {"ab\"c"}},
                      SplitCase{"QuoteInsideItemIsPlain", "a\"b c", {"a\"b", "c"}},
                      SplitCase{"EndsAtNul", std::string("a,b\0,c", 6), {"a", "b"}},
                      SplitCase{"StartupEntryWithCommas",
                                "C:\\Tools\\Zorvelin.exe,-n,-w",
                                {"C:\\Tools\\Zorvelin.exe", "-n", "-w"}},
                      SplitCase{"UnquotedPathWithSpace",
                                "C:\\Program Files\\Z.exe -n -w",
                                {"C:\\Program", "Files\\Z.exe", "-n", "-w"}},
                      SplitCase{"QuotedPathWithSpace",
                                "\"C:\\Program Files\\Z.exe\" -n -w",
                                {"C:\\Program Files\\Z.exe", "-n", "-w"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The end after the last comma adds no item, so 255 commas give 255 items and not 256.
TEST(CommaTextSplit, ManyCommasGiveOneEmptyItemEach) {
    EXPECT_EQ(SplitCommaText(std::string(255, ',')).size(), 255u);
}

struct LinesCase {
    const char* name;
    std::string text;
    Items lines;
};

class LineSplit : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineSplit, CutsAtEveryKindOfLineBreak) {
    EXPECT_EQ(SplitLines(GetParam().text), GetParam().lines);
}

// CR LF is one break, but LF CR is two and leaves an empty line between them. A break at the very
// end starts no further line, so "\r\n" alone is one empty line. Blanks are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplit,
    ::testing::Values(LinesCase{"Empty", "", {}},
                      LinesCase{"SingleBreakIsOneEmptyLine", "\r\n", {""}},
                      LinesCase{"CrLf", "C:\\A\r\nC:\\B\r\n", {"C:\\A", "C:\\B"}},
                      LinesCase{"LoneLf", "C:\\A\nC:\\B", {"C:\\A", "C:\\B"}},
                      LinesCase{"LoneCr", "C:\\A\rC:\\B\r", {"C:\\A", "C:\\B"}},
                      LinesCase{"EmptyLineInside", "a\r\n\r\nb", {"a", "", "b"}},
                      LinesCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                      LinesCase{"NoTrimming", " a \r\n", {" a "}},
                      LinesCase{"EndsAtNul", std::string("a\r\nb\0c\r\n", 8), {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinLines, EveryLineEndsWithCrLf) {
    const Items dirs = {"C:\\LOGOS", "D:\\PICS\\BOOT"};
    EXPECT_EQ(JoinLines(dirs), "C:\\LOGOS\r\nD:\\PICS\\BOOT\r\n");
    // 8 and 12 characters plus two line ends of 2 each make 24.
    EXPECT_EQ(JoinLines(dirs).size(), 24u);
    EXPECT_EQ(JoinLines(Items{}), "");
    // Holds because the final CR LF adds no empty line when split.
    EXPECT_EQ(SplitLines(JoinLines(dirs)), dirs);
}

} // namespace

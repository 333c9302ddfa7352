#include "base/AsciiFold.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using base::Fold;

struct FoldCase {
    char byte;
    char upper;
    char lower;
};

class AsciiFoldTest : public testing::TestWithParam<FoldCase> {};

// Only the 26 letters fold, each way; the bytes beside them ('@', '[', '`', '{'), digits and
// bytes of other encodings (Latin-1 letters, UTF-8 pieces) never do, whatever the locale.
TEST_P(AsciiFoldTest, FoldsTheLettersOfAsciiOnly) {
    const FoldCase& row = GetParam();
    EXPECT_EQ(base::AsciiUpper(row.byte), row.upper);
    EXPECT_EQ(base::AsciiLower(row.byte), row.lower);
    EXPECT_EQ(base::AsciiFolded(row.byte, Fold::Up), row.upper);
    EXPECT_EQ(base::AsciiFolded(row.byte, Fold::Down), row.lower);
}

INSTANTIATE_TEST_SUITE_P(Bytes, AsciiFoldTest,
                         testing::Values(FoldCase{'a', 'A', 'a'}, FoldCase{'z', 'Z', 'z'},
                                         FoldCase{'A', 'A', 'a'}, FoldCase{'Z', 'Z', 'z'},
                                         FoldCase{'@', '@', '@'}, FoldCase{'[', '[', '['},
                                         FoldCase{'`', '`', '`'}, FoldCase{'{', '{', '{'},
                                         FoldCase{'5', '5', '5'}, FoldCase{'\xe9', '\xe9', '\xe9'},
                                         FoldCase{'\xc9', '\xc9', '\xc9'}));

struct OrderCase {
    const char* name;
    std::string a;
    std::string b;
    int up;   // the sign of the comparison folded up (the run-time library, FAT)
    int down; // and folded down (the registry, the lists of names)
};

int Sign(int value) {
    return (value > 0) - (value < 0);
}

class AsciiOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(AsciiOrderTest, EachDirectionOrdersAsItsCallersNeed) {
    const OrderCase& row = GetParam();
    EXPECT_EQ(Sign(base::CompareIgnoringAsciiCase(row.a, row.b, Fold::Up)), row.up);
    EXPECT_EQ(Sign(base::CompareIgnoringAsciiCase(row.a, row.b, Fold::Down)), row.down);
    EXPECT_EQ(Sign(base::CompareIgnoringAsciiCase(row.b, row.a, Fold::Up)), -row.up);
    EXPECT_EQ(base::EqualsIgnoringAsciiCase(row.a, row.b), row.up == 0);
}

// The bytes between the two cases ('[' to '`', of which '_') sort after the letters folded up and
// before them folded down.
INSTANTIATE_TEST_SUITE_P(Texts, AsciiOrderTest,
                         testing::Values(OrderCase{"SameLetters", "Logo.SYS", "LOGO.sys", 0, 0},
                                         OrderCase{"Underscore", "a", "_", -1, 1},
                                         OrderCase{"Backquote", "`", "B", 1, -1},
                                         OrderCase{"StartFirst", "logo", "LOGOS", -1, -1},
                                         OrderCase{"Empty", "", "", 0, 0},
                                         OrderCase{"NotLatin1", "\xe9", "\xc9", 1, 1},
                                         OrderCase{"HighAfterAscii", "\xe9", "z", 1, 1}),
                         [](const testing::TestParamInfo<OrderCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

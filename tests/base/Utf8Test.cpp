#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using base::PathFromUtf16;
using base::PathToUtf16;

struct PathTextCase {
    const char* name;
    std::string bytes;
    std::u16string text;
};

class PathTextTest : public testing::TestWithParam<PathTextCase> {};

TEST_P(PathTextTest, BytesBecomeTheirTextAndBack) {
    const PathTextCase& example = GetParam();
    EXPECT_EQ(PathToUtf16(example.bytes), example.text);
    EXPECT_EQ(PathFromUtf16(example.text), example.bytes);
}

// Valid UTF-8 is its characters; every other byte is the lone surrogate U+DC00 + byte.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathTextTest,
    testing::Values(PathTextCase{"empty", "", u""},
                    PathTextCase{"ascii", "C:\\LOGOS\\a.bmp", u"C:\\LOGOS\\a.bmp"},
                    PathTextCase{"two_byte_utf8", "caf\xc3\xa9", u"caf\u00e9"},
                    PathTextCase{"three_byte_utf8", "\xe2\x82\xac", u"\u20ac"},
                    PathTextCase{"four_byte_utf8", "\xf0\x9f\x98\x80", u"\U0001F600"},
                    PathTextCase{"latin1_byte", "caf\xe9", u"caf\xdce9"},
                    PathTextCase{"latin1_before_ascii", "\xe9t\xe9", u"\xdce9t\xdce9"},
                    PathTextCase{"lone_continuation", "\x80", u"\xdc80"},
                    PathTextCase{"lead_cut_short", "a\xc3", u"a\xdcc3"},
                    PathTextCase{"three_byte_cut_short", "\xe2\x82z", u"\xdce2\xdc82z"},
                    PathTextCase{"overlong_slash", "\xc0\xaf", u"\xdcc0\xdcaf"},
                    PathTextCase{"encoded_surrogate", "\xed\xb2\x80", u"\xdced\xdcb2\xdc80"},
                    PathTextCase{"beyond_unicode", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
                    PathTextCase{"invalid_lead", "\xff\xfe", u"\xdcff\xdcfe"},
                    PathTextCase{"escape_after_pair", "\xf0\x9f\x98\x80\xe9", u"\U0001F600\xdce9"}),
    [](const testing::TestParamInfo<PathTextCase>& info) { return std::string(info.param.name); });

// Every byte string survives the round trip: all pairs of bytes, which cover every lead and
// continuation byte next to every other.
TEST(PathTextRoundTrip, EveryPairOfBytesComesBack) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const std::string bytes{static_cast<char>(first), static_cast<char>(second), 'x'};
            ASSERT_EQ(PathFromUtf16(PathToUtf16(bytes)), bytes) << first << " " << second;
        }
    }
}

// Text that no path's bytes gave stays text: a lone surrogate that stands for no byte becomes
// U+FFFD rather than bytes of its own.
TEST(PathTextRoundTrip, ALoneSurrogateOfNoByteBecomesTheReplacementCharacter) {
    EXPECT_EQ(PathFromUtf16(u"a\xd800z"), "a\xef\xbf\xbdz");
    EXPECT_EQ(PathFromUtf16(u"a\xdc41z"), "a\xef\xbf\xbdz");
}

// What each caller's rule makes of one text: whether it is valid UTF-8 throughout (a desktop
// entry must be), how many characters it counts (the registry's name limits, each stray byte one
// character), how long its first character is (a wildcard's `?`), and its strict UTF-16 (a long
// name on FAT, which is refused when it would need an escape).
struct CodecCase {
    const char* name;
    std::string bytes;
    bool valid;
    std::size_t characters;
    std::size_t firstLength;
};

class Utf8CodecTest : public testing::TestWithParam<CodecCase> {};

TEST_P(Utf8CodecTest, EveryRuleAgreesWithTheOneDecoder) {
    const CodecCase& example = GetParam();
    EXPECT_EQ(base::IsUtf8(example.bytes), example.valid);
    EXPECT_EQ(base::CharacterCount(example.bytes), example.characters);
    if (!example.bytes.empty()) {
        EXPECT_EQ(base::CharacterLength(example.bytes, 0), example.firstLength);
    }
    const std::optional<std::u16string> strict = base::Utf8ToUtf16(example.bytes);
    ASSERT_EQ(strict.has_value(), example.valid);
    if (strict) {
        EXPECT_EQ(*strict, PathToUtf16(example.bytes));
        EXPECT_EQ(base::Utf16ToUtf8(*strict), example.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Utf8CodecTest,
    testing::Values(CodecCase{"empty", "", true, 0, 0}, CodecCase{"ascii", "Zorvelin", true, 8, 1},
                    CodecCase{"accented", "\xc3\x89t\xc3\xa9", true, 3, 2},
                    CodecCase{"euro_and_emoji", "\xe2\x82\xac\xf0\x9f\x98\x80", true, 2, 3},
                    CodecCase{"largest_code_point", "\xf4\x8f\xbf\xbf", true, 1, 4},
                    CodecCase{"cut_short", "\xc3", false, 1, 1},
                    CodecCase{"continuations_alone", "\x80\x80\x80", false, 3, 1},
                    CodecCase{"overlong_two_bytes", "\xc0\xaf", false, 2, 1},
                    CodecCase{"overlong_three_bytes", "\xe0\x80\xaf", false, 3, 1},
                    CodecCase{"encoded_surrogate", "\xed\xa0\x80", false, 3, 1},
                    CodecCase{"beyond_unicode", "\xf4\x90\x80\x80", false, 4, 1},
                    CodecCase{"five_byte_lead", "\xf8\x88\x80\x80\x80", false, 5, 1},
                    CodecCase{"valid_after_stray", "\xff\xc3\xa9", false, 2, 1}),
    [](const testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

// Text from a file system's UTF-16 names is always made valid UTF-8: a lone surrogate, also one
// of the escape range, becomes U+FFFD there, where a path's text turns the escape back into its
// byte.
TEST(Utf16ToUtf8, EveryLoneSurrogateBecomesTheReplacementCharacter) {
    EXPECT_EQ(base::Utf16ToUtf8(u"a\xdce9z"), "a\xef\xbf\xbdz");
    EXPECT_EQ(base::Utf16ToUtf8(u"a\xd800z"), "a\xef\xbf\xbdz");
    EXPECT_EQ(PathFromUtf16(u"a\xdce9z"), "a\xe9z");
    EXPECT_EQ(base::Utf16ToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

} // namespace

#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::PathFromUtf16;
using platform::PathToUtf16;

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

} // namespace

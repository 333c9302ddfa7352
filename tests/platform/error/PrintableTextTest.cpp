// The one rule by which names are shown in messages: control characters escaped byte by byte,
// every other byte kept, nothing cut.

#include <string>

#include <gtest/gtest.h>

#include "platform/error/PlatformError.h"
#include "platform/error/PrintableText.h"

namespace {

using namespace std::string_literals;

struct Shown {
    const char* name;
    std::string text;
    std::string shown;
};

class PrintableTextTest : public ::testing::TestWithParam<Shown> {};

TEST_P(PrintableTextTest, EscapesControlCharactersAndKeepsEverythingElse) {
    EXPECT_EQ(platform::PrintableText(GetParam().text), GetParam().shown);
    // Text already shown is shown as it stands, so a message built from another is not
    // escaped twice.
    EXPECT_EQ(platform::PrintableText(GetParam().shown), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTextTest,
    ::testing::Values(Shown{"WindowsPath", "C:\\WINDOWS\\Logow.sys", "C:\\WINDOWS\\Logow.sys"},
                      Shown{"TerminalTitleAndClear", "a\x1b]0;pwned\x07\x1b[2J.bmp",
                            "a\\x1b]0;pwned\\x07\\x1b[2J.bmp"},
                      Shown{"NulInTheMiddle", "AB\0\0.BMP: check the disk"s,
                            "AB\\x00\\x00.BMP: check the disk"},
                      Shown{"LineEndsAndTab", "a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
                      Shown{"Delete", "a\x7f", "a\\x7f"},
                      // U+009B, the one-character form of ESC [, as UTF-8.
                      Shown{"C1ControlInUtf8",
                            "a\xc2\x9b"
                            "2J",
                            "a\\xc2\\x9b2J"},
                      Shown{"NonControlUtf8", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac",
                            "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac"},
                      // Bytes that are not UTF-8 are a name's own, and kept.
                      Shown{"NotUtf8", "caf\xe9 \x9b\xc2", "caf\xe9 \x9b\xc2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformErrorTest, ItsTextIsPrintableAndWhole) {
    const platform::PlatformError error("disk.img: the size of A\x1b[2J\0B.BMP is wrong; check"s);
    EXPECT_EQ(std::string(error.what()),
              "disk.img: the size of A\\x1b[2J\\x00B.BMP is wrong; check");
}

} // namespace

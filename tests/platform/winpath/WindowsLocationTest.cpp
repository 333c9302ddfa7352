/*
 * Pins down how the text of a Windows path becomes a location, a drive letter with a list of
 * names, and how a location becomes text again. Relative forms are completed from the shared
 * constant Current. ParseWindowsPath has a table of its own; the LocatePath test then takes its
 * result as the yardstick for the names and adds checks of the kept text and the directory flag.
 * The last table covers single names.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/winpath/WindowsLocation.h"

namespace {

using platform::PathUse;
using platform::WindowsLocation;

// The current directory of every case: C:\WINDOWS.
const WindowsLocation Current{'C', {"WINDOWS"}};

struct ParseCase {
    std::string path;
    PathUse use;
    std::optional<std::string> full; // nothing: the path names no location
};

class ParseWindowsPathTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseWindowsPathTest, TakesAPathApartAsWindowsDoesForFileAccess) {
    const ParseCase& c = GetParam();
    const std::optional<WindowsLocation> location =
        platform::ParseWindowsPath(c.path, Current, c.use);
    // ASSERT ends the test when the two disagree, so the location below is dereferenced only when
    // there is one.
    ASSERT_EQ(location.has_value(), c.full.has_value()) << c.path;
    if (c.full) {
        EXPECT_EQ(platform::ToText(*location), *c.full) << c.path;
    }
}

std::string Long(std::size_t size) {
    return std::string(size, 'n');
}

// "C:a" starts from C:\WINDOWS but "D:a" from the root of D:, since Current gives a directory for
// C: only. Steps above the root stay at the root. The longest text accepted is 259 characters:
// "C:\" with 256 letters passes, with 257 it does not, and 250 letters alone fail because
// "C:\WINDOWS\" adds 11 and makes 261. The row with a NUL states its length, 6, because a plain
// literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseWindowsPathTest,
    testing::Values(ParseCase{"d:\\Logos\\a.bmp", PathUse::Access, "D:\\Logos\\a.bmp"},
                    ParseCase{"C:a", PathUse::Access, "C:\\WINDOWS\\a"},
                    ParseCase{"D:a", PathUse::Access, "D:\\a"},
                    ParseCase{"C:", PathUse::Access, "C:\\WINDOWS"},
                    ParseCase{"D:", PathUse::Access, "D:\\"},
                    ParseCase{"\\a", PathUse::Access, "C:\\a"},
                    ParseCase{"a\\b", PathUse::Access, "C:\\WINDOWS\\a\\b"},
                    ParseCase{"a\\..\\..\\..\\b", PathUse::Access, "C:\\b"},
                    ParseCase{"C:\\..\\x", PathUse::Access, "C:\\x"},
                    ParseCase{"C:/a//b/./c. . ", PathUse::Access, "C:\\a\\b\\c"},
                    ParseCase{"C:\\a\\...\\b", PathUse::Access, "C:\\a\\b"},
                    ParseCase{"\\\\server\\share", PathUse::Access, std::nullopt},
                    ParseCase{"//./device", PathUse::FullForm, std::nullopt},
                    ParseCase{"", PathUse::Access, std::nullopt},
                    ParseCase{"C:\\a\\*.bmp", PathUse::Access, std::nullopt},
                    ParseCase{"C:\\a\\*.bmp", PathUse::FullForm, "C:\\a\\*.bmp"},
                    ParseCase{"C:\\a:b", PathUse::Access, std::nullopt},
                    ParseCase{std::string("C:\\a\0b", 6), PathUse::FullForm, std::nullopt},
                    ParseCase{"C:\\" + Long(256), PathUse::Access, "C:\\" + Long(256)},
                    ParseCase{"C:\\" + Long(257), PathUse::Access, std::nullopt},
                    // Short as written, too long once completed from the current directory.
                    ParseCase{Long(250), PathUse::Access, std::nullopt}));

struct LocateCase {
    std::string path;
    bool namesOnlyADirectory;
};

class LocatePathTest : public testing::TestWithParam<LocateCase> {};

// A path that ends in a separator after a name, or in a component that normalisation empties,
// may name a directory only; one that ends in "." or ".." is a step like any other.
TEST_P(LocatePathTest, KeepsTheTextGivenAndWhetherOnlyADirectoryIsNamed) {
    const LocateCase& c = GetParam();
    const std::optional<platform::LocatedPath> located = platform::LocatePath(c.path, Current);
    ASSERT_TRUE(located) << c.path;
    EXPECT_EQ(located->given, c.path);
    // Compared with what ParseWindowsPath finds under its default use, so the two functions cannot
    // drift apart unnoticed.
    EXPECT_EQ(located->location.names, platform::ParseWindowsPath(c.path, Current)->names);
    EXPECT_EQ(located->namesOnlyADirectory, c.namesOnlyADirectory) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LocatePathTest,
    testing::Values(LocateCase{"C:\\a.bmp", false}, LocateCase{"C:\\a.bmp\\", true},
                    LocateCase{"C:/a.bmp/", true}, LocateCase{"C:\\a.bmp\\ ", true},
                    LocateCase{"C:\\a\\...", true}, LocateCase{"C:\\a\\.", false},
                    LocateCase{"C:\\a\\b\\..", false}, LocateCase{"C:\\", true},
                    LocateCase{"a.bmp", false}));

TEST(LocatedAtTest, GivesALocationItsFullText) {
    const platform::LocatedPath path = platform::LocatedAt({'D', {"LOGOS", "a.bmp"}});
    EXPECT_EQ(path.given, "D:\\LOGOS\\a.bmp");
    EXPECT_FALSE(path.namesOnlyADirectory);
}

struct NameCase {
    std::string_view name;
    std::string_view withoutTrailing;
    bool isWindowsName;
};

class WindowsNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(WindowsNameTest, TellsTheNamesThatAPathCanNameAsTheyAre) {
    const NameCase& c = GetParam();
    EXPECT_EQ(platform::WithoutTrailingDotsAndSpaces(c.name), c.withoutTrailing) << c.name;
    EXPECT_EQ(platform::IsWindowsName(c.name), c.isWindowsName) << c.name;
}

// A name that trimming would change is no Windows name: a path with "a.bmp. " in it would reach
// "a.bmp" instead. A wildcard or a control character, here a tab, rules a name out even though
// trimming leaves it alone; letters beyond ASCII do not.
INSTANTIATE_TEST_SUITE_P(Names, WindowsNameTest,
                         testing::Values(NameCase{"LOGO.SYS", "LOGO.SYS", true},
                                         NameCase{"a.bmp. ", "a.bmp", false},
                                         NameCase{"...", "", false}, NameCase{"", "", false},
                                         NameCase{"a?b", "a?b", false},
                                         NameCase{"tab\there", "tab\there", false},
                                         NameCase{"caf\xc3\xa9", "caf\xc3\xa9", true}));

} // namespace

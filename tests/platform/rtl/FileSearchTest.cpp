/*
 * Checks the layer's directory search: which host entries a Windows pattern reports, and with
 * which name, size and attributes. The helpers run a search to its end and reduce it to names or
 * to one record, which the tables compare with host entries built by the fixtures. Hidden, system
 * and directory entries appear only when asked for, and links are judged by their targets. The
 * later tests tie searching to opening: a host name that could not be reached as "directory\name",
 * because of its characters, its ending or the path length, must not be reported.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/Paths.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using platform::faAnyFile;
using platform::faArchive;
using platform::faDirectory;
using platform::faHidden;
using platform::faReadOnly;
using platform::faSysFile;
using platform::SearchRec;

// FindFirst already stands on the first entry, so that entry is taken before FindNext is called. A
// refused pattern and a search without matches both give an empty vector.
std::vector<SearchRec> Search(std::string_view pattern, int attributes) {
    std::vector<SearchRec> found;
    platform::FileSearch search;
    if (!search.FindFirst(pattern, attributes))
        return found;
    do {
        found.push_back(search.Current());
    } while (search.FindNext());
    return found;
}

// The set drops order and repeats, so tests that care about either compare vectors or counts
// instead.
std::set<std::string> Names(const std::vector<SearchRec>& entries) {
    std::set<std::string> names;
    for (const SearchRec& entry : entries)
        names.insert(entry.Name);
    return names;
}

// The comparison is exact, case included. The pointer leads into `entries`, so the caller must
// keep that vector alive and unchanged while using it; passing a temporary would leave it
// dangling.
const SearchRec* Find(const std::vector<SearchRec>& entries, std::string_view name) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const SearchRec& entry) { return entry.Name == name; });
    return it == entries.end() ? nullptr : &*it;
}

// C:\Logos holds files of every kind of attribute, two directories, a file without extension,
// a link to a file and two links that name nothing.
class FileSearchTest : public MachineTest {
  protected:
    void SetUp() override {
        // The files all differ in size, so a record that carried the data of another file would
        // show up in the size checks.
        machine.makeFile("Logos/Logo1.sys", 100);
        machine.makeFile("Logos/LOGO2.SYS", 200);
        machine.makeFile("Logos/readme.txt", 5);
        machine.makeFile("Logos/noext", 6);
        fs::permissions(machine.makeFile("Logos/ro.sys", 7), static_cast<fs::perms>(0444));
        SetDosAttrib(machine.makeFile("Logos/hidden.sys", 8), "0x2");
        SetDosAttrib(machine.makeFile("Logos/system.sys", 9), "0x4");
        machine.makeFile("Logos/.dot.sys", 10);
        machine.makeDir("Logos/Sub");
        machine.makeDir("Logos/Folder.sys");
        // The targets are relative to Logos. linked.sys reaches Logo1.sys, broken.sys names a file
        // that is not made, and loop.sys names itself.
        MakeSymlink("Logo1.sys", HostC("Logos/linked.sys"));
        MakeSymlink("gone.sys", HostC("Logos/broken.sys"));
        MakeSymlink("loop.sys", HostC("Logos/loop.sys"));
    }
};

struct SearchCase {
    const char* label;
    std::string pattern;
    int attributes;
    // Names are expected in the host's spelling, whatever case the pattern uses.
    std::set<std::string> expected;
};

void PrintTo(const SearchCase& row, std::ostream* out) {
    *out << row.label;
}

class SearchTableTest : public FileSearchTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTableTest, ReportsTheEntriesThatMatchAndAreAsked) {
    const SearchCase& row = GetParam();
    EXPECT_EQ(Names(Search(row.pattern, row.attributes)), row.expected);
}

// The .sys entries a search reports with no attribute asked for. ro.sys belongs here because
// read-only files need no asking, and linked.sys because its target is an ordinary file.
const std::set<std::string> OrdinarySys = {"Logo1.sys", "LOGO2.SYS", "ro.sys", "linked.sys"};

// The set is taken by value, so the additions go into a copy and the shared base set stays as it
// is.
std::set<std::string> With(std::set<std::string> names, std::initializer_list<const char*> more) {
    names.insert(more.begin(), more.end());
    return names;
}

// An attribute widens the search and does not filter it: asking for faHidden adds the hidden files
// to the ordinary ones. .dot.sys comes with them although it has no stored attribute, because its
// leading dot hides it.
INSTANTIATE_TEST_SUITE_P(
    Attributes, SearchTableTest,
    ::testing::Values(
        SearchCase{"ordinary_and_read_only", "C:\\Logos\\*.sys", 0, OrdinarySys},
        SearchCase{"archive_changes_nothing", "C:\\Logos\\*.sys", faArchive | faReadOnly,
                   OrdinarySys},
        SearchCase{"hidden", "C:\\Logos\\*.sys", faHidden,
                   With(OrdinarySys, {"hidden.sys", ".dot.sys"})},
        SearchCase{"system", "C:\\Logos\\*.sys", faSysFile, With(OrdinarySys, {"system.sys"})},
        SearchCase{"directories", "C:\\Logos\\*.sys", faDirectory,
                   With(OrdinarySys, {"Folder.sys"})},
        SearchCase{"any_file", "C:\\Logos\\*.sys", faAnyFile,
                   With(OrdinarySys, {"hidden.sys", ".dot.sys", "system.sys", "Folder.sys"})}));

// "*.*" also takes names without a dot, as on Windows. The entries "." and ".." need three things:
// faDirectory, a mask that matches them, and a directory that is not the drive's root.
// "C:\Logos\..\*" ends at the root, so it gets none.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SearchTableTest,
    ::testing::Values(
        SearchCase{"question_mark_and_case", "C:\\Logos\\logo?.SYS", 0, {"Logo1.sys", "LOGO2.SYS"}},
        SearchCase{"directory_in_other_case", "c:\\LOGOS\\*.TXT", 0, {"readme.txt"}},
        SearchCase{"forward_slashes", "C:/Logos/*.txt", 0, {"readme.txt"}},
        SearchCase{"doubled_separator", "C:\\Logos\\\\*.txt", 0, {"readme.txt"}},
        SearchCase{"dot_star_takes_names_without_dot", "C:\\Logos\\no*.*", 0, {"noext"}},
        SearchCase{"dots_with_directories", "C:\\Logos\\*", faDirectory,
                   With(OrdinarySys, {".", "..", "Sub", "Folder.sys", "readme.txt", "noext"})},
        SearchCase{"dots_only_when_they_match", "C:\\Logos\\*.txt", faDirectory, {"readme.txt"}},
        SearchCase{"no_dots_without_directories", "C:\\Logos\\*", 0,
                   With(OrdinarySys, {"readme.txt", "noext"})},
        SearchCase{"no_dots_at_a_drive_root", "C:\\*", faDirectory, {"Logos"}},
        SearchCase{
            "no_dots_at_a_root_reached_by_dot_dot", "C:\\Logos\\..\\*", faDirectory, {"Logos"}}));

// "C:\Logos\" and a mask of stars and ".sys", of the given length in all.
std::string PatternOfLength(std::size_t length) {
    const std::string directory = "C:\\Logos\\";
    // The directory takes 9 characters and the extension 4, so a length of 259 gives 246 stars.
    // The length must be at least 13, or the unsigned subtraction would wrap to a huge count.
    return directory + std::string(length - directory.size() - 4, '*') + ".sys";
}

// The mask is the last name of the pattern: it loses its trailing dots and blanks as any name
// does, and "*." asks for names without an extension.
INSTANTIATE_TEST_SUITE_P(
    MaskAsAName, SearchTableTest,
    ::testing::Values(
        SearchCase{"trailing_dot", "C:\\Logos\\noext.", 0, {"noext"}},
        SearchCase{"trailing_blank", "C:\\Logos\\readme.txt ", 0, {"readme.txt"}},
        SearchCase{"trailing_dot_after_extension", "C:\\Logos\\*.txt.", 0, {"readme.txt"}},
        SearchCase{"star_dot_finds_names_without_extension", "C:\\Logos\\*.", 0, {"noext"}},
        SearchCase{"star_dot_with_directories",
                   "C:\\Logos\\*.",
                   faDirectory,
                   {".", "..", "Sub", "noext"}}));

// The limit counts the pattern as written, even though its stars match short names. The refused
// row asks for faAnyFile, so its empty result cannot be put down to the attributes.
INSTANTIATE_TEST_SUITE_P(
    PathLimit, SearchTableTest,
    ::testing::Values(SearchCase{"pattern_below_the_limit", PatternOfLength(259), 0, OrdinarySys},
                      SearchCase{"pattern_at_the_limit", PatternOfLength(260), faAnyFile, {}}));

// Most failures here are of the path, not the mask, and end in an empty result rather than an
// error. The explicit length of 11 keeps the nul and the "\*" after it in the last pattern;
// without it the string would stop at "C:\Logos".
INSTANTIATE_TEST_SUITE_P(
    NothingFound, SearchTableTest,
    ::testing::Values(SearchCase{"no_match", "C:\\Logos\\*.bmp", faAnyFile, {}},
                      SearchCase{"empty_mask", "C:\\Logos\\", faAnyFile, {}},
                      SearchCase{"missing_directory", "C:\\Missing\\*.*", faAnyFile, {}},
                      SearchCase{"file_as_directory", "C:\\Logos\\readme.txt\\*", faAnyFile, {}},
                      SearchCase{"link_loop_as_directory", "C:\\Logos\\loop.sys\\*", faAnyFile, {}},
                      SearchCase{"unmapped_drive", "Q:\\*.*", faAnyFile, {}},
                      SearchCase{"unc", "\\\\server\\share\\*.*", faAnyFile, {}},
                      SearchCase{"empty", "", faAnyFile, {}},
                      SearchCase{"very_long", std::string(100000, 'x') + "\\*", faAnyFile, {}},
                      SearchCase{
                          "embedded_nul", std::string("C:\\Logos\0\\*", 11), faAnyFile, {}}));

TEST_F(FileSearchTest, APatternWhoseFullFormReachesTheLimitFindsNothing) {
    // The patterns below are only 250 and 251 characters as written. They reach 259 and 260
    // through the 9 characters of this directory, so it is the full form that is measured.
    ASSERT_TRUE(platform::SetCurrentDir("C:\\Logos"));
    // "C:\Logos\" and the mask make 259 characters, and 260.
    const std::string fits = std::string(246, '*') + ".sys";
    const std::string tooLong = std::string(247, '*') + ".sys";

    EXPECT_EQ(Names(Search(fits, 0)), OrdinarySys);
    EXPECT_EQ(Names(Search(tooLong, faAnyFile)), std::set<std::string>{});
}

TEST_F(FileSearchTest, RelativePatternsSearchTheCurrentDirectory) {
    ASSERT_TRUE(platform::SetCurrentDir("C:\\Logos"));

    EXPECT_EQ(Names(Search("*.txt", 0)), std::set<std::string>{"readme.txt"});
    // "C:" without a backslash means the current directory of that drive, not its root, so this
    // finds the same file as the bare mask.
    EXPECT_EQ(Names(Search("C:*.txt", 0)), std::set<std::string>{"readme.txt"});
    EXPECT_EQ(Names(Search("..\\Logos\\*.txt", 0)), std::set<std::string>{"readme.txt"});
}

TEST_F(FileSearchTest, EntriesCarrySizeAndAttributes) {
    const std::vector<SearchRec> found = Search("C:\\Logos\\*", faAnyFile);
    struct Expected {
        const char* name;
        std::uint64_t size;
        int attributes;
    };
    // linked.sys must report the 100 bytes of Logo1.sys; the link itself would measure 9, the
    // length of its target's name. Directories report 0 rather than the size the host gives them.
    const Expected expected[] = {
        {"Logo1.sys", 100, faArchive},
        {"ro.sys", 7, faArchive | faReadOnly},
        {"hidden.sys", 8, faArchive | faHidden},
        {"system.sys", 9, faArchive | faSysFile},
        {".dot.sys", 10, faArchive | faHidden},
        {"linked.sys", 100, faArchive},
        {"Sub", 0, faDirectory},
        {".", 0, faDirectory},
        {"..", 0, faDirectory},
    };
    for (const Expected& entry : expected) {
        const SearchRec* record = Find(found, entry.name);
        // An assertion and not an expectation, because the lines below dereference the record.
        ASSERT_NE(record, nullptr) << entry.name;
        EXPECT_EQ(record->Size, entry.size) << entry.name;
        EXPECT_EQ(record->Attr, entry.attributes) << entry.name;
    }
}

TEST_F(FileSearchTest, LinksThatNameNothingAreLeftOut) {
    const std::set<std::string> names = Names(Search("C:\\Logos\\*", faAnyFile));

    EXPECT_EQ(names.count("broken.sys"), 0u);
    EXPECT_EQ(names.count("loop.sys"), 0u);
    // The working link is the counterpart: it shows that links are left out for their missing
    // target and not for being links.
    EXPECT_EQ(names.count("linked.sys"), 1u);
}

TEST_F(FileSearchTest, OrderIsTheHostsWithTheDotsFirst) {
    std::vector<std::string> expected = {".", ".."};
    // The host's own listing order is the yardstick, so the test does not assume sorted names. The
    // two links without a target are taken out because the search leaves them out too.
    for (const std::string& name : HostEntries(HostC("Logos"))) {
        if (name != "broken.sys" && name != "loop.sys")
            expected.push_back(name);
    }

    std::vector<std::string> names;
    for (const SearchRec& entry : Search("C:\\Logos\\*", faAnyFile))
        names.push_back(entry.Name);

    EXPECT_EQ(names, expected);
}

TEST_F(FileSearchTest, SizesBeyondFourGigabytesAreKept) {
    // This is 5368709123 bytes. Cut to 32 bits it would be 1073741827, so a narrowed size cannot
    // pass by chance. Resizing sets the length without writing the data.
    const std::uint64_t size = (std::uint64_t{5} << 30) + 3;
    fs::resize_file(machine.makeFile("Big/huge.sys", 0), size);

    const std::vector<SearchRec> found = Search("C:\\Big\\*.sys", 0);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Size, size);
}

TEST_F(FileSearchTest, EndsCleanlyAndStartsAgain) {
    platform::FileSearch search;
    ASSERT_TRUE(search.FindFirst("C:\\Logos\\readme.txt", 0));
    EXPECT_EQ(search.Current().Name, "readme.txt");
    EXPECT_FALSE(search.FindNext());
    // A finished search stays finished: asking again must return false and not start over or read
    // past the end.
    EXPECT_FALSE(search.FindNext());

    // The same object is used again without FindClose, so FindFirst has to replace whatever the
    // earlier search left behind.
    ASSERT_TRUE(search.FindFirst("C:\\Logos\\noext", 0));
    EXPECT_EQ(search.Current().Name, "noext");
    search.FindClose();
    EXPECT_FALSE(search.FindNext());
    EXPECT_FALSE(search.FindFirst("C:\\Logos\\*.bmp", faAnyFile));
    // A FindFirst that finds nothing must leave no earlier search for FindNext to go on with.
    EXPECT_FALSE(search.FindNext());
}

TEST_F(FileSearchTest, AnUnreadableDirectoryFindsNothing) {
    const fs::path locked = machine.makeDir("Locked");
    machine.makeFile("Locked/inside.sys", 1);
    // The permissions go last; without them an ordinary user could no longer create the file
    // inside.
    fs::permissions(locked, fs::perms::none);
    // Root reads any directory; a child without that capability is held by the permission bits.
    const ChildOutcome outcome = RunInChild([]() -> std::string {
        if (!DropFileAccessOverride())
            return "skip: cannot give up the capability to read any directory";
        std::string failures;
        // Looking up the directory needs search permission on its parent only, so it exists even
        // though its contents cannot be listed.
        if (!platform::DirectoryExists("C:\\Locked"))
            failures += "the directory itself should still exist; ";
        platform::FileSearch search;
        if (search.FindFirst("C:\\Locked\\*.*", faAnyFile))
            failures += "the search found " + search.Current().Name + "; ";
        return failures;
    });

    // A child that died early may have reported nothing, and an empty report counts as success
    // below, so its exit is checked first.
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
}

TEST_F(FileSearchTest, AHundredThousandEntriesAreSearchedAndLookedUp) {
    const fs::path big = machine.makeDir("Crowd");
    constexpr int Count = 100000;
    char name[16];
    for (int i = 0; i < Count; ++i) {
        // Five digits give f00000 to f99999, six characters and a nul, which fits the buffer and
        // makes every name the same length.
        std::snprintf(name, sizeof name, "f%05d", i);
        const int fd = open((big / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }

    // The mask matches f12340 to f12349, hence 10, in spite of the capital F. The full listing has
    // two entries more than the files made, "." and "..".
    EXPECT_EQ(Search("C:\\Crowd\\F1234?", 0).size(), 10u);
    EXPECT_EQ(Search("C:\\Crowd\\*", faAnyFile).size(), Count + 2u);
    EXPECT_EQ(platform::HostPath("C:\\crowd\\F99999"), HostC("Crowd/f99999"));
}

// Whether "directory\name" leads the layer back to the very host entry that was measured.
::testing::AssertionResult OpensBack(const std::string& directory, const SearchRec& entry,
                                     const fs::path& hostDirectory) {
    const std::string path = directory + "\\" + entry.Name;
    const std::optional<fs::path> host = platform::HostPath(path);
    if (!host)
        return ::testing::AssertionFailure() << path << " names nothing";
    struct stat opened {};
    struct stat measured {};
    // stat follows links on both sides, so for a link the files behind it are compared.
    if (stat(host->c_str(), &opened) != 0 ||
        stat((hostDirectory / entry.Name).c_str(), &measured) != 0)
        return ::testing::AssertionFailure() << path << " cannot be opened";
    // Device and inode together identify a host file. Comparing path text would not do, since
    // different spellings can lead to the same file.
    if (opened.st_dev != measured.st_dev || opened.st_ino != measured.st_ino)
        return ::testing::AssertionFailure() << path << " opens " << host->string();
    if (static_cast<std::uint64_t>(opened.st_size) != entry.Size)
        return ::testing::AssertionFailure() << path << " has another size than reported";
    return ::testing::AssertionSuccess();
}

// C:\PICS holds one host file with the name under test; C:\IO.SYS lies one level up.
struct HostName {
    const char* label;
    std::string name;
    bool reported;
};

void PrintTo(const HostName& row, std::ostream* out) {
    *out << row.label;
}

class HostNameTest : public MachineTest, public ::testing::WithParamInterface<HostName> {};

TEST_P(HostNameTest, IsReportedOnlyWhenItOpensBackAsTheSameFile) {
    const HostName& row = GetParam();
    // The two sizes differ so that a mix-up shows. To the host, "..\IO.SYS" is a single name
    // inside PICS; read as a Windows path from C:\PICS, it leads up to this other file.
    machine.makeSized("IO.SYS", 40000);
    machine.makeSized("PICS/" + row.name, 129078);

    const std::vector<SearchRec> found = Search("C:\\PICS\\*", faAnyFile);

    const SearchRec* entry = Find(found, row.name);
    EXPECT_EQ(entry != nullptr, row.reported);
    // A name that should be left out has no record to open, so the way back is tested only for
    // names that were reported.
    if (entry) {
        EXPECT_TRUE(OpensBack("C:\\PICS", *entry, HostC("PICS")));
    }
}

// These names are legal on the host but cannot be written as one Windows name: they hold a
// separator, a wildcard, a reserved or control character, or end in a dot or blank, which would be
// stripped. The last one fails by length alone: "C:\PICS\" is 8 characters, and 8 + 252 = 260.
INSTANTIATE_TEST_SUITE_P(
    LeftOut, HostNameTest,
    ::testing::Values(
        HostName{"backslash_up", "..\\IO.SYS", false},
        HostName{"backslash_inside", "sub\\x.bmp", false}, HostName{"colon", "a:b.bmp", false},
        HostName{"star", "a*b.bmp", false}, HostName{"question_mark", "a?b.bmp", false},
        HostName{"quote", "a\"b.bmp", false}, HostName{"less_than", "a<b.bmp", false},
        HostName{"greater_than", "a>b.bmp", false}, HostName{"bar", "a|b.bmp", false},
        HostName{"control_1", "\x01.bmp", false}, HostName{"control_31", "a\x1F.bmp", false},
        HostName{"newline", "a\nb.bmp", false}, HostName{"trailing_dot", "x.bmp.", false},
        HostName{"trailing_blank", "x.bmp ", false},
        HostName{"trailing_dot_and_blank", "x.bmp. ", false}, HostName{"only_dots", "...", false},
        HostName{"full_path_of_260", std::string(252, 'n'), false}));

// Blanks and dots are harmless unless they end the name, and the delete character is not among the
// control characters refused above. Names pass as raw bytes, so invalid UTF-8 comes back
// unchanged. 8 + 251 = 259 is the longest path that still fits.
INSTANTIATE_TEST_SUITE_P(
    Reported, HostNameTest,
    ::testing::Values(HostName{"plain", "x.bmp", true}, HostName{"leading_blank", " x.bmp", true},
                      HostName{"leading_dot", ".x.bmp", true},
                      HostName{"inner_dots_and_blanks", "a. .b c.bmp", true},
                      HostName{"punctuation", "a[1];b,c=d+e'f.bmp", true},
                      HostName{"utf8", "\xC3\x84rger.bmp", true},
                      HostName{"not_utf8", "\xFF\xFE.bmp", true},
                      HostName{"delete_character", "a\x7F.bmp", true},
                      HostName{"full_path_of_259", std::string(251, 'n'), true}));

// Every name a search reports, joined to its directory, is the file whose size it reported:
// neither a file elsewhere ("..\IO.SYS") nor a neighbour ("x.bmp." for "x.bmp").
TEST_F(FileSearchTest, EveryReportedNameOpensTheFileThatWasMeasured) {
    machine.makeSized("IO.SYS", 40000);
    machine.makeSized("PICS/..\\IO.SYS", 129078);
    machine.makeSized("PICS/x.bmp.", 129078);
    // Each real name has a different size from its neighbour with a trailing dot or blank. If
    // "x.bmp." were reported, opening it would reach x.bmp and its 5 MiB instead of the 129078
    // bytes measured.
    machine.makeSized("PICS/x.bmp", 5 * 1024 * 1024);
    machine.makeSized("PICS/y.bmp ", 129078);
    machine.makeSized("PICS/y.bmp", 7);
    machine.makeSized("PICS/z.bmp", 129078);

    // Several masks are tried because a name must be left out however it was matched, by a star or
    // by a single question mark.
    for (const char* mask : {"*.*", "*.bmp", "*", "?.bmp"}) {
        const std::vector<SearchRec> found = Search(std::string("C:\\PICS\\") + mask, 0);

        EXPECT_EQ(Names(found), (std::set<std::string>{"x.bmp", "y.bmp", "z.bmp"})) << mask;
        for (const SearchRec& entry : found)
            EXPECT_TRUE(OpensBack("C:\\PICS", entry, HostC("PICS"))) << mask;
    }
}

struct NameLength {
    const char* label;
    const char* pattern;
    std::size_t length;
    bool reported;
};

void PrintTo(const NameLength& row, std::ostream* out) {
    *out << row.label;
}

class NameLengthTest : public MachineTest, public ::testing::WithParamInterface<NameLength> {};

// A name is left out when the path "directory\name" reaches 260 characters, counted as the
// directory is written in the pattern and in its full form.
TEST_P(NameLengthTest, ReportsOnlyNamesWhosePathStaysBelowTheLimit) {
    const NameLength& row = GetParam();
    const std::string name(row.length, 'n');
    machine.makeSized("PICS/" + name, 1);
    // The rows with "*" and "C:*" depend on this directory; the absolute rows are not affected by
    // it.
    ASSERT_TRUE(platform::SetCurrentDir("C:\\PICS"));
    const std::string pattern = row.pattern;
    // Dropping the final star leaves the directory exactly as written, redundant parts included.
    // For "*" it is empty, and the name alone becomes the path.
    const std::string directory = pattern.substr(0, pattern.size() - 1);

    const std::vector<SearchRec> found = Search(pattern, 0);

    EXPECT_EQ(Find(found, name) != nullptr, row.reported);
    // Searching and opening must draw the line at the same length, so that a reported name can be
    // opened and one that is left out cannot.
    EXPECT_EQ(platform::FileExists(directory + name), row.reported);
}

// The longer of the two forms decides. "C:\PICS\.\.\" is 12 characters, so a name of 248 makes 260
// as written although its full form has only 256. The other way round, "C:" and 252 characters
// make 254 as written but 260 in full.
INSTANTIATE_TEST_SUITE_P(
    Table, NameLengthTest,
    ::testing::Values(NameLength{"absolute_259", "C:\\PICS\\*", 251, true},
                      NameLength{"absolute_260", "C:\\PICS\\*", 252, false},
                      NameLength{"written_longer_259", "C:\\PICS\\.\\.\\*", 247, true},
                      NameLength{"written_longer_260", "C:\\PICS\\.\\.\\*", 248, false},
                      NameLength{"doubled_separator_260", "C:\\PICS\\\\*", 251, false},
                      NameLength{"relative_259", "*", 251, true},
                      NameLength{"relative_260", "*", 252, false},
                      NameLength{"drive_relative_260", "C:*", 252, false}));

} // namespace

// The FAT read path against mtools: listings (long and short names, attributes, sizes, times),
// lookups with case folded, contents and the label, on FAT12, FAT16 and FAT32, bare and inside an
// MBR partition.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "base/FileAttributes.h"
#include "platform/disk/FatVolume.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::DirectoryEntry;

// One line of a listing: short name in upper case, the name shown, directory, size, time.
using Row = std::tuple<std::string, std::string, bool, uint64_t, std::string>;

// Folds only a to z, by subtracting 32 ('a' 97 becomes 'A' 65), whatever the locale; digits,
// punctuation and bytes above 127 stay as they are.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return text;
}

// Cuts the padding on the right only. Text that is empty or all spaces gives an empty string,
// which is how MdirRows recognises a name without an extension.
std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The rows of `mdir -a` for one directory, without "." and "..".
std::vector<Row> MdirRows(const FatImage& image, const std::string& directory) {
    // Rows are cut out by column: base at 0 to 7, extension at 9 to 11, size from 12 up to the
    // date. The position of the date's first dash fixes the rest, so the width of the size field
    // does not matter.
    const std::string output =
        MustRun({"mdir", "-a", "-i", MtoolsImage(image.file, image.offset), "::/" + directory});
    std::vector<Row> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // "BASE     EXT       size YYYY-MM-DD  HH:MM  long name", size "<DIR>" for directories.
        const size_t dash = line.find('-', 12);
        // Drops headings, totals and blank lines, and keeps the cuts below in range. The length is
        // tested before columns 8 and 0 are read; a dash below 16 would make dash - 4 - 12 wrap
        // around; dash + 13 is where the time ends. The dash is sought from column 12 on, so one
        // inside the short name is not taken for the date's.
        if (line.size() < 13 || line[8] != ' ' || line[0] == ' ' || dash == std::string::npos ||
            dash < 16 || line.size() < dash + 13)
            continue;
        const std::string base = Trimmed(line.substr(0, 8));
        const std::string extension = Trimmed(line.substr(9, 3));
        if (base == "." || base == "..")
            continue;
        const std::string shortShown = extension.empty() ? base : base + "." + extension;
        std::string size = line.substr(12, dash - 4 - 12);
        // Removes the padding and any space within the number, since stoull would stop at a space
        // after the first digits.
        std::erase(size, ' ');
        const bool isDirectory = size == "<DIR>";
        const std::string date = line.substr(dash - 4, 10);
        const std::string time = line.substr(dash + 8, 5);
        // With the dash at d, the date covers d - 4 to d + 5, the time d + 8 to d + 12, and a long
        // name starts at d + 15. A line that ends sooner has no long name, and the short name
        // stands in as the name shown.
        const std::string longName = line.size() > dash + 15 ? line.substr(dash + 15) : "";
        rows.emplace_back(Upper(shortShown), longName.empty() ? shortShown : longName, isDirectory,
                          isDirectory ? 0 : std::stoull(size), date + " " + time);
    }
    // Neither side promises an order of entries, so both are sorted before they are compared.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// mdir writes the hour as a number of two columns, padded with a space.
std::string TimeText(const DirectoryEntry& entry) {
    // The date word holds the years since 1980 in its top 7 bits, then 4 bits of month and 5 of
    // day; the time word holds 5 bits of hour, 6 of minute and the seconds, which are dropped
    // because mdir shows none. Shifts bind tighter than &, so no parentheses are needed. For
    // example, date 0x24CF and time 0x4BC0 give "1998-06-15  9:30", with the two spaces that
    // MdirRows also produces for a one-digit hour.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %2d:%02d", 1980 + (entry.writeDate >> 9),
                  entry.writeDate >> 5 & 0x0F, entry.writeDate & 0x1F, entry.writeTime >> 11,
                  entry.writeTime >> 5 & 0x3F);
    return text;
}

// The attributes mattrib shows for every path under the root: "path" -> "ASHR" letters.
std::map<std::string, std::string> MattribAll(const FatImage& image) {
    const std::string output =
        MustRun({"mattrib", "-/", "-i", MtoolsImage(image.file, image.offset), "::/"});
    std::map<std::string, std::string> attributes;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // The path starts at column 13. The length test comes first because compare throws when
        // its start lies beyond the end of the line, and it also covers the letter columns read
        // below.
        if (line.size() < 16 || line.compare(13, 3, "::/") != 0)
            continue;
        std::string letters;
        for (size_t column : {2, 5, 6, 7})
            if (line[column] != ' ')
                letters += line[column];
        // A line of exactly 16 characters is "::/", the root itself, which no listing has as an
        // entry. The other keys are paths without that prefix, the form the tests build.
        if (line.size() > 16)
            attributes[line.substr(16)] = letters;
    }
    return attributes;
}

// The letters must come in the order A, S, H, R, that of the columns MattribAll reads, because the
// two strings are compared whole. Other bits, such as the one for a directory, add nothing.
std::string Letters(uint8_t attributes) {
    std::string letters;
    if (attributes & base::faArchive)
        letters += 'A';
    if (attributes & base::faSysFile)
        letters += 'S';
    if (attributes & base::faHidden)
        letters += 'H';
    if (attributes & base::faReadOnly)
        letters += 'R';
    return letters;
}

// The parameter is the width of a FAT entry in bits and the layout of the image; every test of the
// fixture runs on a freshly made image for each pair.
class FatReadTest : public ScratchTest,
                    public ::testing::WithParamInterface<std::tuple<int, Layout>> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "sfdisk", "mcopy", "mdir", "mattrib", "mtype");
        image = MakeFatImage(Scratch("disk.img"), std::get<0>(GetParam()), std::get<1>(GetParam()));
        PopulateSampleTree(image, Scratch(""));
        // Opened only after mtools has filled the image, so the volume cannot hold anything read
        // before the tree was there.
        opened = std::make_unique<OpenVolume>(image);
    }

    // Valid only once SetUp has run to its end; before that the pointer is null.
    platform::disk::FatVolume& volume() { return *opened->volume; }

    FatImage image;
    std::unique_ptr<OpenVolume> opened;
};

TEST_P(FatReadTest, TypeFollowsTheCountOfClusters) {
    const auto expected = std::get<0>(GetParam()) == 12   ? platform::disk::FatType::Fat12
                          : std::get<0>(GetParam()) == 16 ? platform::disk::FatType::Fat16
                                                          : platform::disk::FatType::Fat32;
    EXPECT_EQ(volume().boot().type, expected);
    EXPECT_EQ(volume().boot().volumeSerial, 0x1234ABCDu);
    EXPECT_EQ(volume().Label(), "ZORVELIN");
    EXPECT_EQ(volume().FindFault(), std::nullopt);
}

TEST_P(FatReadTest, ListingsMatchMtoolsInEveryDirectory) {
    // A stack of directories still to visit, as paths from the root, which is the empty string.
    // The walk ends only if List leaves out "." and "..", which would otherwise be pushed again
    // and again.
    std::vector<std::string> pending{""};
    int directories = 0;
    while (!pending.empty()) {
        const std::string directory = pending.back();
        pending.pop_back();
        ++directories;
        std::vector<Row> ours;
        for (const DirectoryEntry& entry : volume().List(directory)) {
            // The rows agree only if List gives short names in upper case and a size of 0 for
            // directories, as MdirRows does.
            ours.emplace_back(entry.shortName, entry.name, entry.isDirectory(), entry.size,
                              TimeText(entry));
            if (entry.isDirectory())
                pending.push_back(directory.empty() ? entry.name : directory + "/" + entry.name);
        }
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, MdirRows(image, directory)) << "directory ::/" << directory;
    }
    // Counts the root too. It shows that the walk really went down into the tree.
    EXPECT_EQ(directories, 6);
}

TEST_P(FatReadTest, AttributesAndContentsMatchMtools) {
    const std::map<std::string, std::string> expected = MattribAll(image);
    std::map<std::string, std::string> ours;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string directory = pending.back();
        pending.pop_back();
        for (const DirectoryEntry& entry : volume().List(directory)) {
            const std::string path = directory.empty() ? entry.name : directory + "/" + entry.name;
            ours[path] = Letters(entry.attributes);
            if (entry.isDirectory()) {
                pending.push_back(path);
                continue;
            }
            const std::string content = MustRun(image.Mtools("mtype", path));
            // The entry's own size is the limit, so a file exactly as long as its limit has to be
            // read whole.
            const std::vector<uint8_t> read = volume().ReadFile(path, entry.size);
            // Compared inside EXPECT_TRUE so that a mismatch reports the path and the two lengths
            // rather than dumping both contents.
            EXPECT_TRUE(std::string(read.begin(), read.end()) == content)
                << path << ": " << read.size() << " bytes read, mtype " << content.size();
        }
    }
    EXPECT_EQ(ours, expected);
    // Two fixed answers, so that the comparison above cannot pass merely because both sides came
    // out without letters.
    EXPECT_EQ(ours.at("system.dat"), "ASH");
    EXPECT_EQ(ours.at("noarch.txt"), "");
}

TEST_P(FatReadTest, LookupsFoldCaseAsMtoolsDoes) {
    // Paths with either separator, in other case, by short alias, through a file, with a trailing
    // slash and without the extension. No answers are listed here: whether mattrib succeeds
    // decides what Find must return.
    const char* const queries[] = {
        "windows\\LOGOW.SYS",
        "Windows/logow.sys",
        "WINDOWS/system/A.B.C.D",
        "program files\\accessories LONG name\\X",
        "PROGRAM FILES/A VERY LONG FILE NAME THAT SPANS SEVERAL ENTRIES OF THE DIRECTORY.TEXT",
        "MIXEDC~1.BMP",
        "mixed case file.BMP",
        "README.TXT",
        "Hidden.Sys",
        "many/FILE NUMBER 39.TXT",
        "nothing.txt",
        "readme.txt/x",
        "WINDOWS/LOGOW.SYS/",
        "WINDOWS/Logow",
    };
    for (const char* query : queries) {
        std::string mtoolsPath = query;
        // Only the path for mtools is rewritten; Find gets the query as it stands and has to take
        // backslashes itself.
        std::replace(mtoolsPath.begin(), mtoolsPath.end(), '\\', '/');
        const bool mtoolsFinds = RunTool(image.Mtools("mattrib", mtoolsPath)).status == 0;
        const std::optional<DirectoryEntry> found = volume().Find(query);
        EXPECT_EQ(found.has_value(), mtoolsFinds) << query;
        if (found && !found->isDirectory()) {
            const std::vector<uint8_t> read = volume().ReadFile(query, found->size);
            EXPECT_TRUE(std::string(read.begin(), read.end()) ==
                        MustRun(image.Mtools("mtype", mtoolsPath)))
                << query;
        }
    }
}

TEST_P(FatReadTest, ReadingIsBoundedByTheCallersLimit) {
    // A file longer than the limit must throw, not come back cut short. A limit of 0 is still
    // valid for an empty file, and a directory read as a file or a file listed as a directory
    // throws as well.
    EXPECT_THROW(volume().ReadFile("WINDOWS/Logow.sys", 129077), std::exception);
    EXPECT_EQ(volume().ReadFile("WINDOWS/LOGOS.SYS", 0).size(), 0u);
    EXPECT_THROW(volume().ReadFile("WINDOWS", 1000), std::exception);
    EXPECT_THROW(volume().List("readme.txt"), std::exception);
}

// Test names may hold only letters, digits and underscores and must differ within the suite; (16,
// Layout::Partitioned) becomes "Fat16Partitioned".
std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, Layout>>& info) {
    return "Fat" + std::to_string(std::get<0>(info.param)) +
           (std::get<1>(info.param) == Layout::Bare ? "Bare" : "Partitioned");
}

// Three types by two layouts make six runs of each test above.
INSTANTIATE_TEST_SUITE_P(AllTypes, FatReadTest,
                         ::testing::Combine(::testing::Values(12, 16, 32),
                                            ::testing::Values(Layout::Bare, Layout::Partitioned)),
                         CaseName);

// Two entries of one directory that answer to the same name: the second is not listed, since its
// name opens the first; fsck.fat finds such a directory clean, so the volume stays sound.
struct NameClash {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* first;  // the name mcopy gives the first file
    const char* second; // the name mcopy gives the second file, whose long name is then edited
    char16_t edited;    // ... by putting this in place of its first character
};

class NameClashTest : public ScratchTest, public ::testing::WithParamInterface<NameClash> {};

// The second file is first copied under a name that does not clash, then its long name is edited
// in the raw image. Its short name stays as mcopy made it, and since the checksum in a long-name
// entry covers the short name only, the edit leaves the entry valid.
TEST_P(NameClashTest, TheSecondEntryOfANameIsNotListed) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype");
    const NameClash& clash = GetParam();
    const FatImage image = MakeFatImage(Scratch("disk.img"), 16, Layout::Bare);
    WriteSample(Scratch("first"), 3000, 1);
    WriteSample(Scratch("second"), 3000, 2);
    MustRun({"mcopy", "-i", MtoolsImage(image.file, 0), Scratch("first").string(),
             std::string("::/") + clash.first});
    MustRun({"mcopy", "-i", MtoolsImage(image.file, 0), Scratch("second").string(),
             std::string("::/") + clash.second});
    std::vector<uint8_t> bytes = ReadHostFile(image.file);
    const std::u16string longName = u"Xogo.sys";
    const auto* pattern = reinterpret_cast<const uint8_t*>(longName.data());
    // Searches for the first 8 bytes, "Xogo" in UTF-16, not the whole name: a directory entry
    // keeps only the first five characters side by side. The bytes match those on disk on a
    // little-endian host. The short name has one byte a character and so cannot match.
    const auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 8);
    ASSERT_NE(at, bytes.end());
    // Replaces the low byte only; the high byte is already 0, as it is for the L or l put in.
    at[0] = static_cast<uint8_t>(clash.edited);
    // The stream is a temporary, closed at the end of this statement, so the image is complete
    // before it is checked and opened.
    std::ofstream(image.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(image.Check().clean) << image.Check().output;

    OpenVolume opened(image);
    const std::vector<DirectoryEntry> listed = opened.volume->List("");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].shortName, "LOGO.SYS");
    // The same slot shows that looking the name up reaches the very entry that was listed, and the
    // content below that it is the first file's; both files have 3000 bytes, so the size could not
    // tell them apart.
    EXPECT_EQ(opened.volume->Find(listed[0].name)->slot, listed[0].slot);
    EXPECT_TRUE(opened.volume->ReadFile(listed[0].name, 3000) == ReadHostFile(Scratch("first")));
    EXPECT_EQ(opened.volume->FindFault(), std::nullopt);
}

// In each case the first file's short name is LOGO.SYS, which the test expects. The edited name is
// "Logo.sys" or "logo.sys", equal to the first file's name exactly or once case is folded.
const NameClash kNameClashes[] = {
    {"LongNamesThatDecodeAlike", "Logo.sys", "Xogo.sys", u'L'},
    {"LongNamesThatDifferInCase", "Logo.sys", "Xogo.sys", u'l'},
    {"LongNameEqualToAShortName", "LOGO.SYS", "Xogo.sys", u'L'},
};

INSTANTIATE_TEST_SUITE_P(Clashes, NameClashTest, ::testing::ValuesIn(kNameClashes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace disk_test

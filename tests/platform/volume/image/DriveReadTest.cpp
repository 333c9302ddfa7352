/*
 * Checks reading from a C: drive held in a FAT disk image by setting what the platform's search,
 * attribute and read calls answer against what mtools finds in the same image. The DriveReadTest
 * cases run for every kind in kEveryDrive; each builds its own drive with MakeReadDrive and then
 * walks a table or the sample tree. Expected entries are taken from raw_ through mtools, so the
 * tables need to hold only paths, masks and attribute sets. The two DiskDriveTest cases use one
 * bare FAT16 image, which they alter first to get a missing label or two clashing names.
 */
#include "DiskDriveFixture.h"

namespace {

using namespace disk_drive_test;

// --- What the drive reports -------------------------------------------------------------------

struct SearchCase {
    // Separated by "/" and without a drive; the empty string is the root.
    const char* directory; // as mtools names it
    const char* pattern;   // as the program writes it
    // Handed to the search as it stands. With 0 it asks for neither directories nor hidden or
    // system entries.
    int attributes;
    // The names that the mask takes, before the attribute set selects; nothing: every name.
    std::optional<std::vector<std::string>> names;
};

// Patterns vary the case freely, but the names are spelled as stored, since they are compared
// exactly. The two rows for *.sys in the root share one mask and differ in the attribute set, so
// only the selection by attributes can tell them apart. The mask "*." takes names without a dot,
// while "*.*" takes those too.
const SearchCase kSearches[] = {
    {"", "C:\\*.*", faAnyFile, std::nullopt},
    {"", "c:\\*.*", 0, std::nullopt},
    {"", "C:\\*.*", faDirectory, std::nullopt},
    {"", "C:\\*.*", faHidden, std::nullopt},
    {"", "C:\\*.*", faHidden | faSysFile, std::nullopt},
    {"", "C:\\*.SYS", faHidden, {{"hidden.sys"}}},
    {"", "C:\\*.sys", faArchive, {{"hidden.sys"}}},
    {"", "C:\\*.", faDirectory, {{"WINDOWS", "Program Files", "Many"}}},
    {"", "C:\\mixed case file.BMP", 0, {{"Mixed Case File.bmp"}}},
    {"WINDOWS", "c:\\windows\\*.*", faAnyFile, std::nullopt},
    {"WINDOWS", "C:\\WINDOWS\\*.*", 0, std::nullopt},
    {"WINDOWS", "C:\\Windows\\logo?.SYS", faArchive, {{"Logow.sys", "LOGOS.SYS"}}},
    {"WINDOWS/System", "C:\\windows\\SYSTEM\\*.d", 0, {{"a.b.c.d"}}},
    {"WINDOWS/System", "C:\\windows\\SYSTEM\\*", faDirectory, std::nullopt},
    {"Program Files",
     "C:\\PROGRAM FILES\\* long *",
     faDirectory,
     {{"a very long file name that spans several entries of the directory.text",
       "Accessories Long Name"}}},
    {"Program Files/Accessories Long Name", "C:\\Program Files\\accessories long name\\*",
     faDirectory, std::nullopt},
    {"Many", "C:\\MANY\\*.*", 0, std::nullopt},
    {"Many",
     "c:\\many\\file number 1?.TXT",
     0,
     {{"File number 10.txt", "File number 11.txt", "File number 12.txt", "File number 13.txt",
       "File number 14.txt", "File number 15.txt", "File number 16.txt", "File number 17.txt",
       "File number 18.txt", "File number 19.txt"}}},
};

class DriveReadTest : public DiskDriveKindTest {
  protected:
    // The sample tree with two files deleted by mtools: their entries stay in the directories,
    // marked free, and leave a directory holding nothing but "." and "..".
    void MakeReadDrive() {
        // Both names deleted here come back in kMissing as "deleted", so a change here needs the
        // same change there.
        MakeDrive(GetParam(), [](const FatImage& image) {
            MustRun(image.Mtools("mdel", "Many/File number 3.txt"));
            MustRun(image.Mtools("mdel", "Program Files/Accessories Long Name/x"));
        });
    }
};

// A directory, hidden or system entry is reported only when the set asks for it; "." and ".."
// come with every directory but the root, as mdir shows them.
TEST_P(DriveReadTest, SearchReportsWhatMtoolsShows) {
    MakeReadDrive();
    for (const SearchCase& row : kSearches) {
        SCOPED_TRACE(std::string(row.pattern) + " with attributes " +
                     std::to_string(row.attributes));
        // The expected entries keep the order of this listing, and the vectors are compared
        // element by element, so the order of the search counts as well.
        const std::vector<MtoolsEntry> shown = MtoolsListing(raw_, row.directory);
        std::vector<MtoolsEntry> expected;
        for (const MtoolsEntry& entry : shown) {
            const bool taken = !row.names || std::find(row.names->begin(), row.names->end(),
                                                       entry.name) != row.names->end();
            // Only these three bits can rule an entry out; archive and read-only never do. With
            // faHidden asked for, a hidden system entry leaves faSysFile after the masking and is
            // dropped, while one that is just hidden leaves 0 and stays.
            if (taken &&
                (entry.attributes & (faDirectory | faHidden | faSysFile) & ~row.attributes) == 0)
                expected.push_back(entry);
        }
        // Without this check a misspelt name in the table would merely shorten the expected list,
        // and a search that misses the file would pass.
        for (const std::string& name : row.names.value_or(std::vector<std::string>{}))
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                    [&](const MtoolsEntry& entry) { return entry.name == name; }))
                << "the sample tree has no " << name;
        EXPECT_EQ(Search(row.pattern, row.attributes), expected);
    }
}

// The patterns fail in different ways: a missing directory, a file in a directory's place, an
// empty mask, and masks that match no name. All are searched with faAnyFile, so an empty result
// cannot come from the attribute set.
TEST_P(DriveReadTest, PatternsThatNameNoDirectoryFindNothing) {
    MakeReadDrive();
    for (const char* pattern : {"C:\\Missing\\*.*", "C:\\readme.txt\\*.*", "C:\\WINDOWS\\",
                                "C:\\WINDOWS\\*.bmp", "C:\\Many\\File number 4?.txt"}) {
        platform::FileSearch search;
        EXPECT_FALSE(search.FindFirst(pattern, faAnyFile)) << pattern;
    }
}

// Each entry of the sample tree, looked up in the other case, is there with mtools' attributes,
// size and content, and its stored path has the names as the directory holds them.
TEST_P(DriveReadTest, EveryEntryIsFoundWhateverItsCase) {
    MakeReadDrive();
    platform::Volume* volume = platform::VolumeOf('C');
    ASSERT_NE(volume, nullptr);
    for (const std::string directory : kSampleDirectories) {
        for (const MtoolsEntry& entry : MtoolsListing(raw_, directory)) {
            // These two are no names of their own, so the stored path could not be compared with
            // them.
            if (entry.name == "." || entry.name == "..")
                continue;
            // The root gives no leading slash: "readme.txt" there, but "WINDOWS/Logow.sys" one
            // level down.
            const std::string onDrive =
                directory.empty() ? entry.name : directory + "/" + entry.name;
            const std::string path = OnC(SwappedCase(onDrive));
            SCOPED_TRACE(path);
            const bool isDirectory = (entry.attributes & faDirectory) != 0;
            EXPECT_EQ(platform::DirectoryExists(path), isDirectory);
            EXPECT_EQ(platform::FileExists(path), !isDirectory);
            EXPECT_EQ(platform::FileGetAttr(path), entry.attributes);
            // The stored path carries no drive, hence the three characters of "C:\" are cut from
            // the expected one. It is looked up in swapped case, so a volume that merely echoed
            // the request would fail.
            EXPECT_EQ(volume->StoredPath(*platform::Locate(path)), OnC(onDrive).substr(3));
            if (!isDirectory) {
                EXPECT_EQ(Text(platform::ReadSmallFile(path, 1 << 20)),
                          MustRun(raw_.Mtools("mtype", onDrive)));
            }
        }
    }
}

struct MissingCase {
    const char* path;
    const char* why;
};

// Each row must fail in all four services alike. The second last-name row ends in a blank after
// the backslash, which must not turn the file into a match.
const MissingCase kMissing[] = {
    {"C:\\nothing.sys", "no such name"},
    {"C:\\readme.txt\\x", "a file taken for a directory"},
    {"C:\\WINDOWS\\Logow.sys\\", "a file asked for as a directory"},
    {"C:\\WINDOWS\\Logow.sys\\ ", "a file asked for as a directory, the last name emptied"},
    {"C:\\Many\\File number 40.txt", "one past the last"},
    {"C:\\Many\\File number 3.txt", "deleted"},
    {"C:\\Program Files\\Accessories Long Name\\X", "deleted"},
};

TEST_P(DriveReadTest, NamesOfNothingAreNotFound) {
    MakeReadDrive();
    // The root has no entry in any directory, yet it must answer as a directory with faDirectory
    // alone.
    EXPECT_TRUE(platform::DirectoryExists("C:\\"));
    EXPECT_FALSE(platform::FileExists("C:\\"));
    EXPECT_EQ(platform::FileGetAttr("c:\\"), faDirectory);
    for (const MissingCase& row : kMissing) {
        SCOPED_TRACE(std::string(row.path) + ": " + row.why);
        EXPECT_FALSE(platform::FileExists(row.path));
        EXPECT_FALSE(platform::DirectoryExists(row.path));
        // Attributes report a missing name by -1, whereas reading it throws; callers have to
        // handle the two differently.
        EXPECT_EQ(platform::FileGetAttr(row.path), -1);
        EXPECT_THROW(platform::ReadSmallFile(row.path, 1 << 20), platform::FileReadError);
    }
}

TEST_P(DriveReadTest, TheVolumeHasTheLabelSerialAndFreeSpaceThatMtoolsShows) {
    MakeReadDrive();
    platform::Volume* volume = platform::VolumeOf('C');
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Label(), "ZORVELIN");
    const std::optional<platform::VolumeIdentity> identity = volume->Identity();
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->name, drive_.filename().string());
    // Only the end is compared, which leaves the leading path open.
    EXPECT_TRUE(
        identity->description.ends_with(drive_.filename().string() + ", FAT volume 1234-ABCD"))
        << identity->description;
    // MakeReadDrive has deleted two files, so the space they gave back must be counted too.
    EXPECT_EQ(volume->FreeBytes(), disk_test::MtoolsFreeBytes(raw_));
}

TEST_F(DiskDriveTest, AVolumeWithoutALabelIsNamedAfterItsImage) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mlabel");
    // The -c option of mlabel clears the label, leaving the volume nothing but its file name to go
    // by.
    MakeDrive(kFat16Bare, [](const FatImage& image) {
        MustRun({"mlabel", "-c", "-i", image.file.string(), "::"});
    });
    EXPECT_EQ(platform::VolumeOf('C')->Label(), "disk.img");
}

// Two entries that answer to one name ("Logo.sys", and a second whose long name mtools wrote as
// "Xogo.sys" and is then made "logo.sys"): a search reports the name once, and it opens the
// entry reported, the first.
TEST_F(DiskDriveTest, ASearchReportsNoNameThatOpensAnotherEntry) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy");
    // Both files have the same size and differ only by seed, so nothing but the content shows
    // which one was opened.
    const std::vector<std::uint8_t> first = disk_test::WriteSample(Scratch("first"), 129078, 1);
    disk_test::WriteSample(Scratch("second"), 129078, 2);
    MakeDrive(kFat16Bare, [&](const FatImage& image) {
        const std::pair<const char*, const char*> copies[] = {{"first", "Logo.sys"},
                                                              {"second", "Xogo.sys"}};
        // The order matters: "Logo.sys" is copied first and is the entry that the search has to
        // report.
        for (const auto& [source, name] : copies)
            MustRun({"mcopy", "-i", image.file.string(), Scratch(source).string(),
                     std::string("::/WINDOWS/") + name});
        std::vector<std::uint8_t> bytes = ReadHostFile(image.file);
        const std::u16string longName = u"Xogo.sys";
        const auto* pattern = reinterpret_cast<const std::uint8_t*>(longName.data());
        // FAT keeps long names as UTF-16 in pieces, the first holding five characters. Searching
        // for 8 bytes, the four characters "Xogo", stays inside that piece; the whole name would
        // be split and not be found.
        const auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 8);
        // A failure leaves only this lambda, before the end iterator is written through. Changing
        // the long name alone keeps its checksum valid, as that is computed from the short name.
        ASSERT_NE(at, bytes.end());
        *at = 'l';
        // The temporary stream closes at the end of the statement, so the whole image is on disk
        // before the drive is used.
        std::ofstream(image.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    });
    // The mask fits both long names, so a search that did not drop the clash would report two
    // entries.
    const std::vector<MtoolsEntry> found = Search("C:\\WINDOWS\\?ogo.sys", faAnyFile);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Logo.sys");
    EXPECT_TRUE(platform::ReadSmallFile("C:\\WINDOWS\\" + found[0].name, 1 << 20) == first);
    ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveReadTest, ::testing::ValuesIn(kEveryDrive), KindName);

} // namespace

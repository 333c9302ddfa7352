// New files under long names with the short aliases Windows 98 gives them, read back by mtools
// and judged by fsck.fat; directories that grow by a cluster, and a fixed root that is full.
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "base/FileAttributes.h"
#include "platform/disk/FatVolume.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::DirectoryEntry;
using platform::disk::FatVolume;

// Files are created through FatVolume and then examined from outside by separate tools working on
// the same image. Creations take a journal: this one keeps the records in memory and counts the
// ends, so a test can tell whether a creation was begun and how many were completed. One fixture
// repeats its tests for three FAT types on a populated volume, while the other builds small
// volumes whose geometry forces a particular limit. The last test replaces the in-memory journal
// with one that writes to a file, so that the record outlives a killed process and can be given to
// FinishInFlight.
struct RecordingJournal : platform::disk::InFlightJournal {
    void Begin(const platform::disk::InFlightRecord& record) override { records.push_back(record); }
    void End() override { ++ends; }
    std::vector<platform::disk::InFlightRecord> records;
    int ends = 0;
};

// The volume stays open while the tools read the image, so the checks rely on a creation being
// visible to other processes once CreateFile returns.
class FatCreateTest : public ScratchTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mdir", "mattrib", "mtype");
        image = MakeFatImage(Scratch("disk.img"), GetParam(), Layout::Bare);
        PopulateSampleTree(image, Scratch(""));
        opened = std::make_unique<OpenVolume>(image);
    }
    FatVolume& volume() { return *opened->volume; }
    // All creations in a test share one journal, so its records and ends add up across calls.
    DirectoryEntry Create(const std::string& path, const std::vector<uint8_t>& content) {
        return volume().CreateFile(path, content, {0x2B2B, 0x6000}, base::faArchive, journal);
    }
    // A clean verdict alone is not enough: the output must not mention the free cluster summary
    // either, so a wrong free count also fails the test.
    void ExpectClean() {
        const FsckReport report = image.Check();
        EXPECT_TRUE(report.clean) << report.output;
        EXPECT_EQ(report.output.find("Free cluster summary"), std::string::npos) << report.output;
    }
    std::string MdirLine(const std::string& directory, const std::string& name) {
        return disk_test::MdirLine(image, directory, name);
    }

    FatImage image;
    std::unique_ptr<OpenVolume> opened;
    RecordingJournal journal;
};

struct AliasCase {
    const char* longName;
    const char* alias; // as mdir shows it: base, blank, extension
    // False when the name is already a valid upper-case short name and needs no long entry beside
    // it.
    bool longEntry;
};

TEST_P(FatCreateTest, GivesNewNamesTheAliasesOfWindows98) {
    // The order matters, since all cases land on one volume: the two "Long file name" entries
    // share the stem LONGFI and receive tails 1 and 2 in turn.
    const AliasCase cases[] = {
        {"Logo.sys", "LOGO     SYS", true},
        {"LOGO2.SYS", "LOGO2    SYS", false},
        {"Mixed Case Filename.bmp", "MIXEDC~2 BMP", true}, // MIXEDC~1.BMP is taken
        {"a very long name.text", "AVERYL~1 TEX", true},
        {"x.y.z", "X~1      Z  ", true},
        {".profile", "PROFIL~1    ", true},
        {"name+plus;semi.txt", "NAME_P~1 TXT", true},
        {"ab cd.txt", "ABCD~1   TXT", true},
        {"Long file name one.txt", "LONGFI~1 TXT", true},
        {"Long file name two.txt", "LONGFI~2 TXT", true},
    };
    for (const AliasCase& alias : cases) {
        const std::vector<uint8_t> content = WriteSample(Scratch("content"), 3000, 9);
        const DirectoryEntry entry = Create(alias.longName, content);
        EXPECT_EQ(entry.hasLongName, alias.longEntry) << alias.longName;
        // Without a long entry the listing has only the padded short form to search for.
        const std::string line = MdirLine("", alias.longEntry ? alias.longName : alias.alias);
        // Twelve characters cover the eight of the base, one blank and three of the extension.
        EXPECT_EQ(line.substr(0, 12), std::string(alias.alias).substr(0, 12)) << line;
        EXPECT_TRUE(MustRun(image.Mtools("mtype", alias.longName)) == Text(content))
            << alias.longName;
    }
    ExpectClean();
    // One end for each of the ten cases, so no creation was left open in the journal.
    EXPECT_EQ(journal.ends, 10);
}

// Base and tail together must fit in eight characters. STARTU~9 keeps six letters of the stem, but
// the two-digit tail of START~10 leaves room for only five.
TEST_P(FatCreateTest, TailsGrowPastNine) {
    for (int i = 1; i <= 11; ++i)
        Create("WINDOWS/Startup picture " + std::to_string(i) + ".bmp", {});
    EXPECT_EQ(volume().Find("WINDOWS/Startup picture 10.bmp")->shortName, "START~10.BMP");
    EXPECT_EQ(volume().Find("WINDOWS/Startup picture 11.bmp")->shortName, "START~11.BMP");
    EXPECT_EQ(volume().Find("WINDOWS/Startup picture 9.bmp")->shortName, "STARTU~9.BMP");
    ExpectClean();
    EXPECT_EQ(MdirLine("WINDOWS", "Startup picture 10.bmp").substr(0, 12), "START~10 BMP");
}

TEST_P(FatCreateTest, GrowsADirectoryByACluster) {
    const size_t before = volume().List("Many").size();
    const std::vector<uint8_t> content = WriteSample(Scratch("content"), 700, 3);
    // Each name takes three slots; 120 slots outgrow the 2 KB clusters of these volumes.
    for (int i = 0; i < 40; ++i)
        Create("Many/Another picture number " + std::to_string(i) + ".bmp", content);
    ExpectClean();
    EXPECT_EQ(volume().List("Many").size(), before + 40);
    // The path is spelt in a different case from the one created, and the content must still be
    // found.
    EXPECT_TRUE(MustRun(image.Mtools("mtype", "many/another picture number 39.BMP")) ==
                Text(content));
    EXPECT_NE(MdirLine("Many", "Another picture number 20.bmp"), "");
}

// Existing names match regardless of case, and a short alias counts as taken just as a long name
// does. The bad paths include a missing parent directory and a file used as a parent.
TEST_P(FatCreateTest, RefusesNamesThatExistOrCannotBe) {
    const std::vector<uint8_t> none;
    EXPECT_THROW(Create("README.TXT", none), platform::PlatformError);
    EXPECT_THROW(Create("windows/logow.SYS", none), platform::PlatformError);
    EXPECT_THROW(Create("MIXEDC~1.BMP", none), platform::PlatformError);
    for (const char* bad :
         {"a*b", "what?", "trailing.", "trailing ", "", "no/such/dir.txt", "readme.txt/inside"})
        EXPECT_THROW(Create(bad, none), platform::PlatformError) << bad;
    // Refusal has to come before Begin, otherwise a record would remain for a creation that never
    // started.
    EXPECT_TRUE(journal.records.empty());
    ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FatCreateTest, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "Fat" + std::to_string(info.param); });

// These tests take no parameter, because each depends on the exact geometry it passes to mkfs.fat.
class FixedRootTest : public ScratchTest {};

TEST_F(FixedRootTest, AFullRootDirectoryIsRefusedAndLeftSound) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat");
    const fs::path file = Scratch("small.img");
    // The root gets 16 entries. The last argument counts blocks of 1024 bytes, which the size
    // given to FatImage below must match.
    MustRun({"mkfs.fat", "-F", "12", "-r", "16", "-C", file.string(), "1440"});
    FatImage image{file, 0, 1440 * 1024};
    OpenVolume opened(image);
    RecordingJournal journal;
    int created = 0;
    try {
        // The counter advances only after CreateFile returns, so it holds the number of successes
        // when the ninth call throws. If nothing threw, it would reach 20 and fail the check
        // below.
        for (; created < 20; ++created)
            opened.volume->CreateFile("File " + std::to_string(created), {}, {}, 0x20, journal);
    } catch (const platform::PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find("the root directory is full"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(created, 8); // two slots each in a root of sixteen
    EXPECT_TRUE(image.Check().clean);
}

// A creation that grows a directory, killed once the directory holds its new cluster but before
// the entries are written: the directory keeps the cluster, the content's clusters are freed.
TEST_F(FixedRootTest, AKilledCreationLeavesOnlyClustersOfNoFile) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mmd", "mdir");
    const fs::path file = Scratch("disk.img");
    // One sector per cluster makes a directory cluster hold just 16 entries of 32 bytes, and it
    // gives this small volume enough clusters to be valid as FAT32.
    MustRun({"mkfs.fat", "-F", "32", "-s", "1", "-C", file.string(), "40960"});
    const FatImage image{file, 0, 40960 * 1024};
    MustRun(image.Mtools("mmd", "Full"));
    {
        OpenVolume opened(image);
        RecordingJournal journal;
        for (int i = 0; i < 7; ++i) // seven names of two slots, and "." and "..": one sector full
            opened.volume->CreateFile("Full/Picture " + std::to_string(i), {}, {}, 0x20, journal);
    }
    const std::vector<uint8_t> content = WriteSample(Scratch("content"), 5000, 1);
    // The child must leave through _exit on every path, or it would run on into the parent's
    // checks. Status 0 comes only from the hook; 1 means that the creation threw or finished
    // without reaching that step.
    const pid_t child = fork();
    if (child == 0) {
        struct FileJournal : platform::disk::InFlightJournal {
            explicit FileJournal(fs::path file) : file(std::move(file)) {}
            void Begin(const platform::disk::InFlightRecord& record) override {
                // The temporary stream closes at the end of the statement, which hands the text to
                // the system. That matters because _exit flushes no streams.
                std::ofstream(file) << record.ToText();
            }
            void End() override {}
            fs::path file;
        } journal(Scratch("record"));
        // Set in the child alone, so the parent's later use of the volume is not cut short.
        // Exiting here runs no destructors, so nothing gets a chance to tidy up.
        FatVolume::SetStepHook([](FatVolume::Step step) {
            if (step == FatVolume::Step::Chained)
                _exit(0);
        });
        try {
            OpenVolume opened(image);
            opened.volume->CreateFile("Full/Picture 7", content, {}, 0x20, journal);
        } catch (...) {
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(MdirLine(image, "Full", "Picture 7"), "");
    std::ifstream recordFile(Scratch("record"));
    std::string text;
    std::getline(recordFile, text);
    const auto record = platform::disk::InFlightRecord::FromText(text);
    ASSERT_TRUE(record.has_value()) << text;
    // Confirms that the kill really left something to repair; without this the final check could
    // pass for no reason.
    EXPECT_FALSE(image.Check().clean);
    {
        // Recovery works from a freshly opened volume and the saved record alone, and the volume
        // is closed again before the image is checked.
        OpenVolume opened(image);
        opened.volume->FinishInFlight(*record);
    }
    const FsckReport report = image.Check();
    EXPECT_TRUE(report.clean) << report.output;
}

} // namespace
} // namespace disk_test

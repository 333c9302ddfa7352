// File systems that are not sound are read where they can be, never written; a write killed
// between its steps leaves only clusters of no file, which its in-flight record frees.
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/disk/FatTable.h"
#include "platform/disk/FatVolume.h"
#include "platform/error/PlatformError.h"
#include "support/DiskTestSupport.h"

namespace disk_test {
namespace {

using platform::disk::FatVolume;
using platform::disk::InFlightRecord;

constexpr const char* kNotSound =
    "not sound: check the disk (ScanDisk in the machine, or fsck.fat)";

struct NullJournal : platform::disk::InFlightJournal {
    void Begin(const InFlightRecord&) override {}
    void End() override {}
};

// Keeps the record a write hands over in a host file, as a caller keeps it in the prefix.
struct FileJournal : platform::disk::InFlightJournal {
    explicit FileJournal(fs::path file) : file(std::move(file)) {}
    void Begin(const InFlightRecord& record) override { std::ofstream(file) << record.ToText(); }
    void End() override { fs::remove(file); }
    // The record left by a write that did not end; nothing when none was handed over.
    std::optional<InFlightRecord> Left() const {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        return InFlightRecord::FromText(text);
    }
    fs::path file;
};

struct Damage {
    const char* name;
    const char* fault; // words of the fault the volume reports
    std::function<void(const FatImage&, RawFat16&)> apply;
};

class DamagedVolumeTest : public ScratchTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedVolumeTest, IsReadButNeverWritten) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mshowfat", "mtype");
    const FatImage image = MakeFatImage(Scratch("disk.img"), 16, Layout::Bare);
    PopulateSampleTree(image, Scratch(""));
    RawFat16 fat(image.file);
    GetParam().apply(image, fat);
    const std::vector<uint8_t> before = ReadHostFile(image.file);

    OpenVolume opened(image);
    FatVolume& volume = *opened.volume;
    EXPECT_EQ(Text(volume.ReadFile("UPPER.TXT", 511)), MustRun(image.Mtools("mtype", "UPPER.TXT")));
    EXPECT_EQ(volume.List("WINDOWS").size(), 3u);
    const std::optional<std::string> fault = volume.FindFault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_NE(fault->find(GetParam().fault), std::string::npos) << *fault;

    NullJournal journal;
    try {
        volume.ReplaceContent("UPPER.TXT", std::vector<uint8_t>(10, 1), {}, 0, journal);
        ADD_FAILURE() << "a volume that is not sound was written";
    } catch (const platform::PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find(kNotSound), std::string::npos) << error.what();
    }
    EXPECT_THROW(volume.SetAttributes("UPPER.TXT", 0), platform::PlatformError);
    EXPECT_THROW(volume.CreateFile("NEW.TXT", {}, {}, 0, journal), platform::PlatformError);
    EXPECT_TRUE(ReadHostFile(image.file) == before);
}

const Damage kDamages[] = {
    {"LoopingChain", "loops",
     [](const FatImage& image, RawFat16& fat) {
         const std::vector<uint32_t> chain = ClustersOf(image, "WINDOWS/Logow.sys");
         fat.SetBoth(chain.back(), static_cast<uint16_t>(chain.front()));
     }},
    {"ChainsThatMeet", "two chains meet",
     [](const FatImage& image, RawFat16& fat) {
         const uint32_t readme = ClustersOf(image, "readme.txt").front();
         fat.SetBoth(readme, static_cast<uint16_t>(ClustersOf(image, "WINDOWS/Logow.sys")[1]));
     }},
    // A directory has no size to betray a longer chain: WINDOWS, the root's first entry, now
    // runs on into the clusters of readme.txt.
    {"FilesThatCross", "readme.txt crosses another file",
     [](const FatImage& image, RawFat16& fat) {
         const uint32_t windows = ClustersOf(image, "WINDOWS").back();
         fat.SetBoth(windows, static_cast<uint16_t>(ClustersOf(image, "readme.txt").front()));
     }},
    {"ClusterOutOfRange", "points out of range",
     [](const FatImage&, RawFat16& fat) { fat.SetBoth(3000, 0xFFF0); }},
    {"FatCopiesDisagree", "FAT copy 2 differs",
     [](const FatImage&, RawFat16& fat) { fat.Set(1, 3000, 0xFFFF); }},
    {"DirtyFlag", "marked dirty",
     [](const FatImage& image, RawFat16&) {
         std::fstream out(image.file, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(0x25);
         out.put(1);
     }},
    {"NotShutDownCleanly", "not shut down cleanly",
     [](const FatImage&, RawFat16& fat) { fat.SetBoth(1, fat.Get(1) & 0x7FFF); }},
    // fsck.fat takes only "." and ".." in a subdirectory's first two slots for dot entries; any
    // other short name that begins with a dot is bad, and this one shares the chain of UPPER.TXT.
    {"EntryNamedWithADot", "begins with a dot: .HIDDEN",
     [](const FatImage&, RawFat16& fat) {
         fat.CopyEntry(fat.EntryNamed(0, "UPPER   TXT"), 0, ".HIDDEN    ");
     }},
    {"DotDotNamesItsOwnDirectory", "\"..\" entry of WINDOWS does not name its parent",
     [](const FatImage& image, RawFat16& fat) {
         const uint32_t windows = ClustersOf(image, "WINDOWS").front();
         fat.SetEntryCluster(fat.Slot(windows, 1), static_cast<uint16_t>(windows));
     }},
    {"DotNamesAnotherDirectory", "\".\" entry of WINDOWS does not name the directory itself",
     [](const FatImage& image, RawFat16& fat) {
         const uint32_t windows = ClustersOf(image, "WINDOWS").front();
         fat.SetEntryCluster(fat.Slot(windows, 0),
                             static_cast<uint16_t>(ClustersOf(image, "Many").front()));
     }},
    {"NoDotEntry", "WINDOWS has no \".\" entry",
     [](const FatImage& image, RawFat16& fat) {
         fat.WriteBytes(fat.Slot(ClustersOf(image, "WINDOWS").front(), 0), "\xE5");
     }},
    {"SecondDotDot", "begins with a dot: ..",
     [](const FatImage& image, RawFat16& fat) {
         const uint32_t windows = ClustersOf(image, "WINDOWS").front();
         fat.CopyEntry(fat.Slot(windows, 1), windows, "..         ");
     }},
    {"DirectoryWithASize", "the directory WINDOWS has a size",
     [](const FatImage&, RawFat16& fat) {
         fat.WriteBytes(fat.EntryNamed(0, "WINDOWS    ") + 28, std::string("\x64\0\0\0", 4));
     }},
    {"ShortNameTakenTwice", "two entries of a directory have the short name README.TXT",
     [](const FatImage&, RawFat16& fat) {
         fat.CopyEntry(fat.EntryNamed(0, "README  TXT"), 0, "README  TXT");
     }},
    {"Fat0NotTheMediaByte", "FAT entry 0 does not match the media byte",
     [](const FatImage&, RawFat16& fat) { fat.SetBoth(0, 0xFFF0); }},
    {"Fat0WithoutItsHighBits", "FAT entry 0 does not match the media byte",
     [](const FatImage&, RawFat16& fat) { fat.SetBoth(0, 0x00F8); }},
};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedVolumeTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory whose chain cannot be followed is named damaged with the advice to check the disk,
// whoever reads it.
TEST_F(DamagedVolumeTest, ADirectoryThatLoopsSaysToCheckTheDisk) {
    REQUIRE_TOOLS("mkfs.fat", "mcopy", "mshowfat");
    const FatImage image = MakeFatImage(Scratch("disk.img"), 16, Layout::Bare);
    PopulateSampleTree(image, Scratch(""));
    RawFat16 fat(image.file);
    const std::vector<uint32_t> many = ClustersOf(image, "Many");
    fat.SetBoth(many.back(), static_cast<uint16_t>(many.front()));
    OpenVolume opened(image);
    try {
        opened.volume->List("Many");
        ADD_FAILURE() << "a looping directory was listed";
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("a directory's chain of clusters is damaged"), std::string::npos)
            << message;
        EXPECT_NE(message.find(kNotSound), std::string::npos) << message;
    }
}

// A replacement killed at one step of its order, on one FAT type.
class KilledWriteTest : public ScratchTest,
                        public ::testing::WithParamInterface<std::tuple<int, FatVolume::Step>> {
  protected:
    // Runs the replacement in a child that ends itself at the step; the record it handed over
    // is left in a host file, as a caller would keep it in the prefix.
    void RunUntilKilled(const FatImage& image, const std::vector<uint8_t>& content) {
        const pid_t child = fork();
        if (child == 0) {
            FileJournal journal(Scratch("record"));
            try {
                OpenVolume opened(image);
                const FatVolume::Step killAt = std::get<1>(GetParam());
                FatVolume::SetStepHook([killAt](FatVolume::Step step) {
                    if (step == killAt)
                        _exit(0);
                });
                opened.volume->ReplaceContent("WINDOWS/Logow.sys", content, {}, 0x20, journal);
            } catch (...) {
            }
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the write did not reach its step";
    }
};

// fsck.fat's complaints other than clusters that belong to no file.
std::string OtherComplaints(const std::string& fsckOutput) {
    std::istringstream lines(fsckOutput);
    std::string line;
    std::string others;
    auto allowed = [](const std::string& text) {
        auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
        return text.empty() || text.starts_with("fsck.fat ") ||
               (text.starts_with("Reclaimed ") && has(" unused cluster")) ||
               text.starts_with("Free cluster summary uninitialized") ||
               text == "Leaving filesystem unchanged." || (has(" files, ") && has(" clusters"));
    };
    while (std::getline(lines, line))
        if (!allowed(line))
            others += line + "\n";
    return others;
}

TEST_P(KilledWriteTest, LeavesOnlyClustersOfNoFileAndTheRecordFreesThem) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype");
    const FatImage image = MakeFatImage(Scratch("disk.img"), std::get<0>(GetParam()), Layout::Bare);
    PopulateSampleTree(image, Scratch(""));
    const std::string old = MustRun(image.Mtools("mtype", "WINDOWS/Logow.sys"));
    const std::vector<uint8_t> fresh = WriteSample(Scratch("fresh"), 129078, 42);
    RunUntilKilled(image, fresh);

    const FsckReport killed = image.Check();
    EXPECT_EQ(OtherComplaints(killed.output), "") << killed.output;
    const bool switched = std::get<1>(GetParam()) >= FatVolume::Step::EntrySwitched;
    const std::string expected = switched ? Text(fresh) : old;
    EXPECT_TRUE(MustRun(image.Mtools("mtype", "WINDOWS/Logow.sys")) == expected);

    const std::optional<InFlightRecord> record = FileJournal(Scratch("record")).Left();
    if (std::get<1>(GetParam()) == FatVolume::Step::DataWritten) {
        // Nothing was chained yet: no record, and nothing to free.
        EXPECT_FALSE(record.has_value());
        EXPECT_TRUE(killed.clean) << killed.output;
        return;
    }
    ASSERT_TRUE(record.has_value());
    {
        OpenVolume opened(image);
        opened.volume->FinishInFlight(*record);
        EXPECT_EQ(opened.volume->FindFault(), std::nullopt);
    }
    const FsckReport finished = image.Check();
    EXPECT_TRUE(finished.clean) << finished.output;
    EXPECT_EQ(finished.output.find("Free cluster summary"), std::string::npos) << finished.output;
    EXPECT_TRUE(MustRun(image.Mtools("mtype", "WINDOWS/Logow.sys")) == expected);
}

std::string StepCaseName(const ::testing::TestParamInfo<std::tuple<int, FatVolume::Step>>& info) {
    const char* const steps[] = {"DataWritten", "Chained", "EntrySwitched", "OldChainFreed"};
    return "Fat" + std::to_string(std::get<0>(info.param)) +
           steps[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledWriteTest,
                         ::testing::Combine(::testing::Values(12, 16, 32),
                                            ::testing::Values(FatVolume::Step::DataWritten,
                                                              FatVolume::Step::Chained,
                                                              FatVolume::Step::EntrySwitched,
                                                              FatVolume::Step::OldChainFreed)),
                         StepCaseName);

// The device under a FAT volume that ends the process once it has made its nth write.
class DyingDevice : public platform::disk::ByteDevice {
  public:
    DyingDevice(ByteDevice& below, long dieAfter) : below_(below), dieAfter_(dieAfter) {}
    uint64_t size() const override { return below_.size(); }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override { below_.Read(offset, buffer); }
    void Write(uint64_t offset, std::span<const uint8_t> data) override {
        below_.Write(offset, data);
        if (++writes == dieAfter_)
            _exit(0);
    }
    void Sync() override { below_.Sync(); }
    const std::string& name() const override { return below_.name(); }
    long writes = 0;

  private:
    ByteDevice& below_;
    long dieAfter_;
};

// The entries of clusters 0 to last in each FAT copy of a FAT12 image.
std::vector<std::vector<uint32_t>> Fat12Copies(const fs::path& file) {
    OpenImage image(file);
    const FatVolume volume(*image.source);
    const platform::disk::BootSector& boot = volume.boot();
    std::vector<std::vector<uint32_t>> copies;
    for (uint32_t copy = 0; copy < boot.fatCount; ++copy) {
        const platform::disk::FatTable table(*image.source, boot, copy);
        std::vector<uint32_t>& entries = copies.emplace_back();
        for (uint32_t cluster = 0; cluster <= table.lastCluster(); ++cluster)
            entries.push_back(table.Get(cluster));
    }
    return copies;
}

// A FAT12 replacement whose new or old chain takes a cluster whose entry lies across two
// sectors, killed after each of its writes in turn: no kill leaves such an entry anything but
// its old or its new value, or on the way to 0 a helper that ends a chain of no file; fsck.fat
// finds at worst clusters of no file.
struct AcrossSectors {
    const char* name;
    uint32_t fillerClusters; // of a file from cluster 2 on
    uint32_t oldClusters;    // of the file replaced, which follows it
};

class AcrossSectorsTest : public ScratchTest,
                          public ::testing::WithParamInterface<AcrossSectors> {};

TEST_P(AcrossSectorsTest, NoKillLeavesAnEntryHalfWritten) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mtype");
    const FatImage image = MakeFatImage(Scratch("base.img"), 12, Layout::Bare);
    uint32_t clusterBytes = 0;
    {
        OpenVolume opened(image);
        clusterBytes = opened.volume->boot().clusterBytes();
        ASSERT_EQ(opened.volume->boot().bytesPerSector, 512u);
    }
    WriteSample(Scratch("filler"), GetParam().fillerClusters * size_t{clusterBytes}, 1);
    WriteSample(Scratch("old"), GetParam().oldClusters * size_t{clusterBytes}, 2);
    MustRun({"mcopy", "-i", image.file.string(), Scratch("filler").string(), "::/filler"});
    MustRun({"mcopy", "-i", image.file.string(), Scratch("old").string(), "::/Logo.sys"});
    const std::vector<uint8_t> fresh = WriteSample(Scratch("fresh"), 129078, 3);
    // Cluster 341's entry, bytes 511 and 512 of the FAT, lies across its first two sectors.
    const std::vector<uint32_t> across = {341, 682, 1365, 1706};
    const std::vector<std::vector<uint32_t>> before = Fat12Copies(image.file);

    NullJournal journal;
    fs::copy_file(image.file, Scratch("whole.img"));
    long writes = 0;
    {
        OpenImage whole(Scratch("whole.img"));
        DyingDevice counting(*whole.source, 0);
        FatVolume(counting).ReplaceContent("Logo.sys", fresh, {}, 0x20, journal);
        writes = counting.writes;
    }
    const std::vector<std::vector<uint32_t>> after = Fat12Copies(Scratch("whole.img"));
    ASSERT_NE(before, after);

    for (long dieAfter = 1; dieAfter < writes; ++dieAfter) {
        const fs::path trial = Scratch("trial.img");
        fs::copy_file(image.file, trial, fs::copy_options::overwrite_existing);
        // Removed before the fork: the child writes its record at once.
        fs::remove(Scratch("record"));
        const pid_t child = fork();
        if (child == 0) {
            try {
                FileJournal recorded(Scratch("record"));
                OpenImage opened(trial);
                DyingDevice dying(*opened.source, dieAfter);
                FatVolume(dying).ReplaceContent("Logo.sys", fresh, {}, 0x20, recorded);
            } catch (...) {
            }
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dieAfter;
        const std::vector<std::vector<uint32_t>> killed = Fat12Copies(trial);
        const bool switched =
            MustRun({"mtype", "-i", trial.string(), "::/Logo.sys"}) == Text(fresh);
        for (size_t copy = 0; copy < killed.size(); ++copy) {
            const std::vector<uint32_t>& fat = killed[copy];
            // A helper: now the end of a chain, held by no file (free before, or of the old chain
            // once the entry has switched), and free after the write.
            auto helper = [&](uint32_t value) {
                return value < fat.size() && (before[copy][value] == 0 || switched) &&
                       after[copy][value] == 0 && fat[value] >= 0xFF8;
            };
            for (uint32_t cluster : across)
                EXPECT_TRUE(fat[cluster] == before[copy][cluster] ||
                            fat[cluster] == after[copy][cluster] || helper(fat[cluster]))
                    << "killed after write " << dieAfter << ": cluster " << cluster << " of copy "
                    << copy + 1 << " holds " << fat[cluster];
        }
        // A kill between the copies leaves them different, each intact: a leftover like lost
        // clusters, which the record mends.
        const FsckReport report = CheckFileSystem(trial, 0, image.length);
        std::string complaints = OtherComplaints(report.output);
        for (const char* leftover :
             {"FATs differ but appear to be intact.\n", "  Using first FAT.\n"})
            if (const size_t at = complaints.find(leftover); at != std::string::npos)
                complaints.erase(at, std::string(leftover).size());
        EXPECT_EQ(complaints, "") << "killed after write " << dieAfter << "\n" << report.output;
        // The record names every cluster the kill left to no file, helpers too.
        if (const std::optional<InFlightRecord> record = FileJournal(Scratch("record")).Left()) {
            OpenImage opened(trial);
            FatVolume(*opened.source).FinishInFlight(*record);
        }
        const FsckReport finished = CheckFileSystem(trial, 0, image.length);
        EXPECT_TRUE(finished.clean) << "killed after write " << dieAfter << "\n" << finished.output;
    }
    const FsckReport whole = CheckFileSystem(Scratch("whole.img"), 0, image.length);
    EXPECT_TRUE(whole.clean) << whole.output;
    EXPECT_TRUE(MustRun({"mtype", "-i", Scratch("whole.img").string(), "::/Logo.sys"}) ==
                Text(fresh));
}

const AcrossSectors kAcrossSectors[] = {
    {"NewChain", 300, 1},  // the free clusters after the file run across cluster 341
    {"OldChain", 300, 64}, // the file itself runs across it
    // ... and is so short that the helpers on the way to free lie outside it
    {"ShortOldChain", 338, 3},
};

INSTANTIATE_TEST_SUITE_P(Chains, AcrossSectorsTest, ::testing::ValuesIn(kAcrossSectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InFlightRecordTest, KeepsItsRunsInOneLineOfText) {
    const InFlightRecord record = InFlightRecord::Of(0xDEADBEEF, {9, 3, 4, 5, 100, 4});
    EXPECT_EQ(record.runs, (std::vector<platform::disk::ClusterRun>{{3, 3}, {9, 1}, {100, 1}}));
    EXPECT_EQ(record.ToText(), "deadbeef 3+3 9+1 100+1");
    EXPECT_EQ(InFlightRecord::FromText(record.ToText()), record);
    EXPECT_EQ(record.Clusters(), (std::vector<uint32_t>{3, 4, 5, 9, 100}));
    for (const char* bad : {"", "xyz", "12 3-4", "12 3+0", "12 3+4 junk", "12 4294967295+2"})
        EXPECT_FALSE(InFlightRecord::FromText(bad).has_value()) << bad;
}

} // namespace
} // namespace disk_test

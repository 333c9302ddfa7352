#include "DiskDriveFixture.h"

#include "platform/disk/InFlightRecord.h"

namespace {

using namespace disk_drive_test;
using platform::disk::InFlightRecord;

// --- A write killed between its steps ---------------------------------------------------------

struct KilledWrite {
    const char* name;
    const char* path; // on C:, as mtools names it
    IfMissing ifMissing;
    FatVolume::Step killedAt;
    bool newContentShown;  // the entry had switched to the new content
    bool leftLostClusters; // clusters that no entry holds, until the record is finished
};

const KilledWrite kKilledWrites[] = {
    {"ReplaceDataWritten", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::DataWritten,
     false, false},
    {"ReplaceChained", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::Chained, false,
     true},
    {"ReplaceEntrySwitched", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::EntrySwitched,
     true, true},
    {"ReplaceOldChainFreed", "WINDOWS/Logow.sys", IfMissing::Refuse, FatVolume::Step::OldChainFreed,
     true, false},
    {"CreateChained", "Many/A new file with a long name.sys", IfMissing::Create,
     FatVolume::Step::Chained, false, true},
    {"CreateEntrySwitched", "Many/A new file with a long name.sys", IfMissing::Create,
     FatVolume::Step::EntrySwitched, true, false},
};

// The records of writes in flight that the prefix holds.
std::vector<fs::path> RecordsIn(const fs::path& prefix) {
    std::vector<fs::path> records;
    const fs::path directory = prefix / "disk-writes";
    if (fs::exists(directory))
        for (const fs::directory_entry& entry : fs::directory_iterator(directory))
            records.push_back(entry.path());
    return records;
}

class KilledWriteTest : public DiskDriveTest,
                        public ::testing::WithParamInterface<std::tuple<KilledWrite, DriveKind>> {
  protected:
    std::vector<fs::path> Records() const { return RecordsIn(machine_.prefix()); }
};

// Writes the file on C: in a child that ends itself at the step.
void KillWriteAt(const std::string& path, const std::vector<std::uint8_t>& content,
                 IfMissing ifMissing, FatVolume::Step killAt) {
    const pid_t child = fork();
    if (child == 0) {
        FatVolume::SetStepHook([killAt](FatVolume::Step step) {
            if (step == killAt)
                _exit(0);
        });
        try {
            platform::ReplaceFile(OnC(path), content, {ifMissing});
        } catch (...) {
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the write did not reach its step";
}

// The write runs in a child that ends itself at the step; the next open of the drive frees what
// the record names.
TEST_P(KilledWriteTest, TheNextOpenOfTheDriveFinishesIt) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "qemu-img");
    const auto& [killed, kind] = GetParam();
    MakeDrive(kind);
    const std::optional<MtoolsEntry> old = Shown(raw_, killed.path);
    const std::string oldContent = old ? Content(killed.path) : std::string();
    const std::vector<std::uint8_t> fresh = WriteSample(Scratch("fresh"), kLogoBytes, 77);

    ASSERT_NO_FATAL_FAILURE(KillWriteAt(killed.path, fresh, killed.ifMissing, killed.killedAt));

    const bool recorded = killed.killedAt != FatVolume::Step::DataWritten;
    EXPECT_EQ(Records().size(), recorded ? 1u : 0u);
    EXPECT_EQ(Current().Check().clean, !killed.leftLostClusters);

    platform::ResetMachine();
    EXPECT_TRUE(platform::DirectoryExists("C:\\WINDOWS"));

    EXPECT_EQ(Records(), std::vector<fs::path>{});
    const FsckReport report = Current().Check();
    EXPECT_TRUE(report.clean) << report.output;
    if (recorded) {
        EXPECT_EQ(report.output.find("Free cluster summary"), std::string::npos) << report.output;
    }
    const std::optional<MtoolsEntry> now = Shown(Current(), killed.path);
    if (killed.newContentShown) {
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(Content(killed.path) == Text(fresh));
    } else if (old) {
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(Content(killed.path) == oldContent);
    } else {
        EXPECT_FALSE(now.has_value());
    }
}

// --- A record of several lines ------------------------------------------------------------------

// A write's later record (helper clusters it frees on the way) goes after its earlier one in the
// record file, and a death while a line is written leaves that line torn: every whole line
// counts when the record is read back, and a torn one takes nothing away from them.
struct RecordLines {
    const char* name;
    std::string (*rewrite)(const InFlightRecord& record);
};

// The record as two lines, each naming half of its clusters.
std::pair<std::string, std::string> Halves(const InFlightRecord& record) {
    const std::vector<std::uint32_t> clusters = record.Clusters();
    const auto half = clusters.begin() + static_cast<std::ptrdiff_t>(clusters.size() / 2);
    return {InFlightRecord::Of(record.volumeSerial, {clusters.begin(), half}).ToText() + "\n",
            InFlightRecord::Of(record.volumeSerial, {half, clusters.end()}).ToText() + "\n"};
}

const RecordLines kRecordLines[] = {
    {"EarlierAndLaterLines",
     [](const InFlightRecord& record) {
         const auto [earlier, later] = Halves(record);
         return earlier + later;
     }},
    {"TornLastLine",
     [](const InFlightRecord& record) {
         const auto [earlier, later] = Halves(record);
         return earlier + later + later.substr(0, 3);
     }},
    {"TornLineBetween",
     [](const InFlightRecord& record) {
         const auto [earlier, later] = Halves(record);
         return earlier + "12 7+\n" + later;
     }},
};

class RecordLinesTest : public DiskDriveTest, public ::testing::WithParamInterface<RecordLines> {};

TEST_P(RecordLinesTest, EveryWholeLineIsFinished) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy");
    const RecordLines& lines = GetParam();
    MakeDrive(kFat16Mbr);
    const std::vector<std::uint8_t> fresh = WriteSample(Scratch("fresh"), kLogoBytes, 78);
    ASSERT_NO_FATAL_FAILURE(
        KillWriteAt("WINDOWS/Logow.sys", fresh, IfMissing::Refuse, FatVolume::Step::Chained));
    const std::vector<fs::path> records = RecordsIn(machine_.prefix());
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::uint8_t> text = ReadHostFile(records.front());
    const std::optional<InFlightRecord> record = InFlightRecord::FromText(
        std::string(text.begin(), std::find(text.begin(), text.end(), '\n')));
    ASSERT_TRUE(record && record->Clusters().size() > 1) << Text(text);
    std::ofstream(records.front(), std::ios::trunc) << lines.rewrite(*record);
    ASSERT_FALSE(Current().Check().clean);

    platform::ResetMachine();
    EXPECT_TRUE(platform::DirectoryExists("C:\\WINDOWS"));
    const FsckReport report = Current().Check();
    EXPECT_TRUE(report.clean) << report.output;
}

INSTANTIATE_TEST_SUITE_P(Records, RecordLinesTest, ::testing::ValuesIn(kRecordLines),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Steps, KilledWriteTest,
                         ::testing::Combine(::testing::ValuesIn(kKilledWrites),
                                            ::testing::Values(kFat12Bare, kFat16Mbr, kFat32Mbr,
                                                              kFat32MbrVhdDynamic)),
                         CaseAndDriveName);

} // namespace

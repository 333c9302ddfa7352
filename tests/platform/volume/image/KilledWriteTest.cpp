#include "DiskDriveFixture.h"

namespace {

using namespace disk_drive_test;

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

class KilledWriteTest : public DiskDriveTest,
                        public ::testing::WithParamInterface<std::tuple<KilledWrite, DriveKind>> {
  protected:
    std::vector<fs::path> Records() const {
        std::vector<fs::path> records;
        const fs::path directory = machine_.prefix() / "disk-writes";
        if (fs::exists(directory))
            for (const fs::directory_entry& entry : fs::directory_iterator(directory))
                records.push_back(entry.path());
        return records;
    }
};

// The write runs in a child that ends itself at the step; the next open of the drive frees what
// the record names.
TEST_P(KilledWriteTest, TheNextOpenOfTheDriveFinishesIt) {
    REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "qemu-img");
    const auto& [killed, kind] = GetParam();
    MakeDrive(kind);
    const std::optional<MtoolsEntry> old = Shown(raw_, killed.path);
    const std::string oldContent = old ? Content(killed.path) : std::string();
    const std::vector<std::uint8_t> fresh = WriteSample(Scratch("fresh"), kLogoBytes, 77);

    const pid_t child = fork();
    if (child == 0) {
        const FatVolume::Step killAt = killed.killedAt;
        FatVolume::SetStepHook([killAt](FatVolume::Step step) {
            if (step == killAt)
                _exit(0);
        });
        try {
            platform::ReplaceFile(OnC(killed.path), fresh, {killed.ifMissing});
        } catch (...) {
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the write did not reach its step";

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

INSTANTIATE_TEST_SUITE_P(Steps, KilledWriteTest,
                         ::testing::Combine(::testing::ValuesIn(kKilledWrites),
                                            ::testing::Values(kFat12Bare, kFat16Mbr, kFat32Mbr,
                                                              kFat32MbrVhdDynamic)),
                         CaseAndDriveName);

} // namespace

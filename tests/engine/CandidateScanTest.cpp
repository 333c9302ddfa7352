#include <array>
#include <filesystem>
#include <random>

#include "LogoSetFixture.h"
#include "engine/LogoCandidate.h"
#include "platform/rtl/FileSearch.h"
#include "platform/rtl/FileServices.h"

namespace {

using Files = std::vector<std::string>;

class CandidateScanTest : public LogoSetFixture {
  protected:
    // Fills C:\<dir> with `count` valid logo-sized files named 000.bmp, 001.bmp, ...
    void MakeLogos(const std::string& dir, int count) {
        for (int i = 0; i < count; ++i) {
            // "/000.bmp" needs 9 bytes with its terminator. Names keep three digits up to a count
            // of 1000.
            char name[16];
            std::snprintf(name, sizeof name, "/%03d.bmp", i);
            machine.makeSized(dir + name, LogoMinSize);
        }
    }
    // Position of the chosen file in the slot's list, or the length of the list if it is not
    // there. Callers assert that ChooseRandom succeeded first.
    static std::ptrdiff_t ChosenIndex(const Logo_sys& slot) {
        const Files files = LiveFiles(slot);
        return std::find(files.begin(), files.end(), slot.CurrentFile) - files.begin();
    }
    // The value is captured by copy, so the clock source stays valid after this call returns.
    void FixClock(std::uint32_t millisecondsOfDay) {
        platform::SetClockSource([millisecondsOfDay] { return millisecondsOfDay; });
    }
};

TEST_F(CandidateScanTest, OnlySizesInsideTheLogoWindowBecomeCandidates) {
    // The lower bound 129078 belongs to the window and the upper bound 131000 does not, so only
    // 129078 and 130999 pass.
    for (std::uint64_t size : {129077u, 129078u, 130999u, 131000u, 0u})
        machine.makeSized("PICS/s" + std::to_string(size) + ".bmp", size);
    EXPECT_TRUE(logoSet.ScanDir(slot(0), "C:\\PICS", "*.bmp"));
    Files found = LiveFiles(slot(0));
    // The order of a directory listing is not fixed, so the names are sorted before the
    // comparison.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Files{"C:\\PICS\\s129078.bmp", "C:\\PICS\\s130999.bmp"}));
}

TEST_F(CandidateScanTest, DirectoriesAreNeverCandidatesButHiddenSystemAndReadOnlyFilesAre) {
    machine.makeDir("PICS/folder.bmp");
    machine.makeSized("PICS/hidden.bmp", LogoMinSize);
    machine.makeSized("PICS/system.bmp", LogoMinSize);
    machine.makeSized("PICS/readonly.bmp", LogoMinSize);
    ASSERT_TRUE(platform::FileSetAttr("C:\\PICS\\hidden.bmp", platform::faHidden));
    ASSERT_TRUE(platform::FileSetAttr("C:\\PICS\\system.bmp", platform::faSysFile));
    ASSERT_TRUE(platform::FileSetAttr("C:\\PICS\\readonly.bmp", platform::faReadOnly));

    EXPECT_TRUE(logoSet.ScanDir(slot(0), "C:\\PICS", "*.bmp"));
    Files found = LiveFiles(slot(0));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (Files{"C:\\PICS\\hidden.bmp", "C:\\PICS\\readonly.bmp", "C:\\PICS\\system.bmp"}));
}

TEST_F(CandidateScanTest, MatchesNamesWithoutRegardToCaseAndKeepsTheStoredDirectory) {
    machine.makeSized("Pics/Sunset.BMP", LogoMinSize);
    machine.makeSized("Pics/other.txt", LogoMinSize);
    EXPECT_TRUE(logoSet.ScanDir(slot(0), "c:\\PICS", "*.bmp"));
    // The directory part is spelled as the caller gave it, while the file name keeps its spelling
    // on disk.
    EXPECT_EQ(LiveFiles(slot(0)), (Files{"c:\\PICS\\Sunset.BMP"}));
}

TEST_F(CandidateScanTest, EveryMaskAndEveryListedDirectoryAddsItsOwnEntries) {
    machine.makeSized("PICS/a.bmp", LogoMinSize);
    ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(1)));
    ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(1)));
    logoSet.SetLogoFileMask("*.bmp,*.*");
    logoSet.CollectFiles(slot(1));
    // Two equal directories times two masks that both match give four equal entries: neither the
    // directories nor the files are checked for duplicates.
    EXPECT_EQ(LiveFiles(slot(1)), Files(4, "C:\\PICS\\a.bmp"));
}

TEST_F(CandidateScanTest, NoDirectoriesOrNoMasksGiveNoCandidates) {
    machine.makeSized("PICS/a.bmp", LogoMinSize);
    EXPECT_FALSE(logoSet.ChooseRandom(slot(0)));
    ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(0)));
    for (const char* masks : {"", "  ", ",,,", "\"\""}) {
        logoSet.SetLogoFileMask(masks);
        EXPECT_FALSE(logoSet.ChooseRandom(slot(0))) << "masks: " << masks;
    }
    // A failed choice leaves the current file as it was, here the slot's own target.
    EXPECT_EQ(slot(0).CurrentFile, "C:\\Logo.sys");
}

TEST_F(CandidateScanTest, EveryChoiceIsAmongTheFilesTheDirectoriesHoldNow) {
    MakeLogos("PICS", 100);
    MakeLogos("MORE", 3);
    ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(0)));
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(logoSet.ChooseRandom(slot(0)));
        // A list that was not restarted would hold 200 entries in the second round.
        EXPECT_EQ(slot(0).FileCount, 100) << "no repeats from earlier scans";
    }

    ASSERT_TRUE(logoSet.AddDir("C:\\MORE", slot(0)));
    // Removing PICS moves MORE to index 0, which is why the later removal uses index 0 again.
    logoSet.RemoveDir(0, slot(0));
    ASSERT_TRUE(logoSet.ChooseRandom(slot(0)));
    Files found = LiveFiles(slot(0));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Files{"C:\\MORE\\000.bmp", "C:\\MORE\\001.bmp", "C:\\MORE\\002.bmp"}));
    EXPECT_TRUE(slot(0).CurrentFile.starts_with("C:\\MORE\\"));

    logoSet.RemoveDir(0, slot(0));
    EXPECT_FALSE(logoSet.ChooseRandom(slot(0)));
    // The failed choice has still dropped the three entries of the scan before.
    EXPECT_EQ(slot(0).FileCount, 0) << "a removed directory supplies nothing";
}

TEST_F(CandidateScanTest, FullListEndsTheScanAtTheNextReportedEntryOfAnySize) {
    MakeLogos("FULL", 64);
    machine.makeDir("EMPTY");
    machine.makeSized("SMALL/tiny.bmp", 10);
    // 8 scans of 64 files give 512 entries and fill the list exactly. The last scan still returns
    // true, because no further entry arrives once the list is full.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(logoSet.ScanDir(slot(0), "C:\\FULL", "*.bmp"));
    ASSERT_EQ(slot(0).FileCount, MaxFiles);

    EXPECT_TRUE(logoSet.ScanDir(slot(0), "C:\\EMPTY", "*.bmp")) << "nothing reported";
    // The check for a full list comes before the size check, so even a 10-byte file that could
    // never be a candidate ends the scan.
    EXPECT_FALSE(logoSet.ScanDir(slot(0), "C:\\SMALL", "*.bmp")) << "a too small file ends it";
    EXPECT_EQ(slot(0).FileCount, MaxFiles);
}

TEST_F(CandidateScanTest, MaskWithADirectoryPartSearchesThereButNamesTheSlotDirectory) {
    machine.makeSized("PICS/SUB/deep.bmp", LogoMinSize);
    EXPECT_TRUE(logoSet.ScanDir(slot(0), "C:\\PICS", "SUB\\*.bmp"));
    EXPECT_EQ(LiveFiles(slot(0)), (Files{"C:\\PICS\\deep.bmp"}));
}

TEST_F(CandidateScanTest, DriveRootWithBackslashGivesADoubledOne) {
    machine.makeSized("root.bmp", LogoMinSize);
    EXPECT_TRUE(logoSet.ScanDir(slot(0), "C:\\", "*.bmp"));
    EXPECT_EQ(LiveFiles(slot(0)), (Files{"C:\\\\root.bmp"}));
}

TEST_F(CandidateScanTest, MissingOrUnresolvableDirectoriesContributeNothing) {
    // The result is true although nothing was found: false is kept for a full list, so a missing
    // directory does not end the collection.
    for (const char* directory : {"C:\\NOPE", "Q:\\", "\\\\server\\share", ""})
        EXPECT_TRUE(logoSet.ScanDir(slot(0), directory, "*.*")) << directory;
    EXPECT_EQ(slot(0).FileCount, 0);
}

TEST_F(CandidateScanTest, ChooseRandomUsesTheRuntimeGeneratorSeededFromTheClock) {
    MakeLogos("PICS", 7);
    ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(0)));
    // 12:34:56.789 UTC.
    const std::uint32_t clock = ((12 * 60 + 34) * 60 + 56) * 1000 + 789;
    FixClock(clock);
    ASSERT_TRUE(logoSet.ChooseRandom(slot(0)));

    // One step of the generator from the clock value, modulo 2^32. The clock is 45296789, which
    // gives the seed 2099557098.
    const std::uint32_t seed = clock * 134775813u + 1u;
    // The upper 32 bits of the product scale the seed to 0..6: 2099557098 * 7 / 2^32 is 3.42, so
    // index 3. Without the 64-bit type the product would overflow.
    const auto index = static_cast<std::size_t>((std::uint64_t{seed} * 7u) >> 32);
    EXPECT_EQ(slot(0).CurrentFile, slot(0).Files[index]);
}

TEST_F(CandidateScanTest, LaterPicksOfARunDrawTheNextNumbersOfTheFirstPicksSequence) {
    MakeLogos("ONE", 5);
    ASSERT_TRUE(logoSet.AddDir("C:\\ONE", slot(0)));
    ASSERT_TRUE(logoSet.AddDir("C:\\ONE", slot(2)));
    const std::uint32_t clock = 43'210'987u;
    FixClock(clock);
    std::uint32_t seed = clock;
    for (int pick = 0; pick < 6; ++pick) {
        Logo_sys& picked = slot(pick % 2 == 0 ? 0 : 2);
        ASSERT_TRUE(logoSet.ChooseRandom(picked));
        seed = seed * 134775813u + 1u;
        EXPECT_EQ(ChosenIndex(picked),
                  static_cast<std::ptrdiff_t>((std::uint64_t{seed} * 5u) >> 32))
            << "pick " << pick << ": the clock stood still, the sequence goes on";
    }
}

// Runs at random moments of the day, each a fresh logo set whose three slots share one directory:
// the three picks of a run must be independent of each other. Pearson's statistic over the
// pairs of two slots' positions stays below the 0.1% point of the chi-square distribution.
TEST_F(CandidateScanTest, ThePicksOfOneRunAreIndependentOfEachOther) {
    constexpr int Candidates = 4;
    constexpr std::uint64_t Runs = 1600;
    MakeLogos("ALL", Candidates);
    std::array<std::array<int, Candidates * Candidates>, SlotCount> pairs{};
    int allThreeAlike = 0;
    std::mt19937 moments(2027); // the standard fixes its sequence, so the test is repeatable
    for (std::uint64_t run = 0; run < Runs; ++run) {
        FixClock(static_cast<std::uint32_t>(moments() % 86'400'000u));
        TZorvelin runSet;
        runSet.Init();
        std::array<std::ptrdiff_t, SlotCount> chosen{};
        for (std::size_t i = 0; i < SlotCount; ++i) {
            Logo_sys& picked = *runSet.LogoRefs[i];
            ASSERT_TRUE(runSet.AddDir("C:\\ALL", picked));
            ASSERT_TRUE(runSet.ChooseRandom(picked));
            chosen[i] = ChosenIndex(picked);
        }
        for (std::size_t i = 0; i < SlotCount; ++i)
            ++pairs[i][chosen[i] * Candidates + chosen[(i + 1) % SlotCount]];
        allThreeAlike += chosen[0] == chosen[1] && chosen[1] == chosen[2];
    }
    // 15 degrees of freedom: P(chi-square > 37.70) = 0.001.
    constexpr double Expected = double{Runs} / (Candidates * Candidates);
    for (std::size_t i = 0; i < SlotCount; ++i) {
        double statistic = 0;
        for (int count : pairs[i])
            statistic += (count - Expected) * (count - Expected) / Expected;
        EXPECT_LT(statistic, 37.70) << "slots " << i << " and " << (i + 1) % SlotCount;
    }
    // One run in 16 gives three alike by chance; a shared seed gave it every time.
    EXPECT_LT(allThreeAlike, Runs / 8);
}

// A scan of one directory for all masks at once reads the directory once and finds what one search
// per mask in list order finds: the same result, the same candidates in the same order, the same
// end when the list fills up. Each row: the mask list, the candidates already in the list, and
// how many directories the scan reads (the directory itself, and those that masks with a
// directory part name).
struct MaskScanCase {
    const char* masks;
    int alreadyListed;
    unsigned long directoriesRead;
};

void PrintTo(const MaskScanCase& row, std::ostream* out) {
    *out << '"' << row.masks << "\" after " << row.alreadyListed;
}

class ScanForMasksTest : public CandidateScanTest,
                         public ::testing::WithParamInterface<MaskScanCase> {
  protected:
    void SetUp() override {
        CandidateScanTest::SetUp();
        // More logo-sized files than the list holds, so that it fills up within the second mask.
        for (int i = 0; i < 300; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "PICS/a%03d.bmp", i);
            machine.makeSized(name, LogoMinSize);
            std::snprintf(name, sizeof name, "PICS/b%03d.sys", i);
            machine.makeSized(name, LogoMinSize + static_cast<std::uint64_t>(i));
        }
        machine.makeSized("PICS/tiny.bmp", 10);
        machine.makeSized("PICS/x.txt", LogoMinSize);
        machine.makeDir("PICS/folder.bmp");
        machine.makeSized("PICS/SUB/deep.bmp", LogoMinSize);
    }
    static void Prefill(Logo_sys& slot, int count) {
        for (int i = 0; i < count; ++i)
            slot.Files[i] = "C:\\EARLIER\\" + std::to_string(i);
        slot.FileCount = static_cast<std::size_t>(count);
    }
};

TEST_P(ScanForMasksTest, FindsWhatOneSearchPerMaskFindsReadingTheDirectoryOnce) {
    const MaskScanCase& row = GetParam();
    const std::vector<std::string> masks = LogoCandidateRule(row.masks).Masks();
    Logo_sys& perMask = slot(1);
    Logo_sys& atOnce = slot(2);
    Prefill(perMask, row.alreadyListed);
    Prefill(atOnce, row.alreadyListed);

    bool perMaskResult = true;
    for (const std::string& mask : masks) {
        perMaskResult = logoSet.ScanDir(perMask, "C:\\PICS", mask);
        if (!perMaskResult)
            break;
    }
    const unsigned long before = platform::SearchedDirectories();
    const bool atOnceResult = logoSet.ScanDirForMasks(atOnce, "C:\\PICS", masks);

    EXPECT_EQ(atOnceResult, perMaskResult);
    EXPECT_EQ(LiveFiles(atOnce), LiveFiles(perMask));
    EXPECT_EQ(platform::SearchedDirectories() - before, row.directoriesRead);
}

INSTANTIATE_TEST_SUITE_P(MaskLists, ScanForMasksTest,
                         ::testing::Values(MaskScanCase{"*.bmp,*.sys", 0, 1},
                                           MaskScanCase{"*.sys,*.bmp", 0, 1},
                                           MaskScanCase{"*.bmp,*.*", 0, 1},
                                           MaskScanCase{"*.txt,*.bmp", 400, 1},
                                           MaskScanCase{"a0*.bmp,,tiny.bmp,b00?.sys,*.txt", 0, 1},
                                           MaskScanCase{"*.bmp,SUB\\*.bmp,*.sys", 0, 2},
                                           MaskScanCase{"SUB\\*.bmp,*.bmp,SUB\\*.*", 100, 3},
                                           MaskScanCase{"*.bmp,*.sys", MaxFiles, 1},
                                           MaskScanCase{"*.none,*.txt", MaxFiles, 1},
                                           MaskScanCase{"*.none", MaxFiles, 1}));

TEST_F(CandidateScanTest, ACollectionReadsEachDirectoryOnceForAllMasks) {
    MakeLogos("PICS", 3);
    MakeLogos("MORE", 2);
    ASSERT_TRUE(logoSet.AddDir("C:\\PICS", slot(0)));
    ASSERT_TRUE(logoSet.AddDir("C:\\MORE", slot(0)));
    logoSet.SetLogoFileMask("*.bmp,*.sys,0*.*");
    const unsigned long before = platform::SearchedDirectories();
    logoSet.CollectFiles(slot(0));
    EXPECT_EQ(platform::SearchedDirectories() - before, 2u);
    EXPECT_EQ(slot(0).FileCount, 10u) << "*.bmp and 0*.* each take every file";
}

} // namespace

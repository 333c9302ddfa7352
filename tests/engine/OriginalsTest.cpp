#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "LogoSetFixture.h"
#include "platform/AtomicFile.h"
#include "platform/FileServices.h"
#include "platform/Originals.h"
#include "platform/PlatformError.h"
#include "platform/PlatformTestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadHostFile;

constexpr int Protected = platform::faReadOnly | platform::faHidden | platform::faSysFile;
constexpr std::array<const char*, SlotCount> Targets = {"Logo.sys", "WINDOWS/Logow.sys",
                                                        "WINDOWS/Logos.sys"};
constexpr std::array<const char*, SlotCount> WindowsTargets = {
    "C:\\Logo.sys", "C:\\WINDOWS\\Logow.sys", "C:\\WINDOWS\\Logos.sys"};

// Each logo file has content of its own, so that a file put back in the wrong place shows.
class OriginalsTest : public LogoSetFixture {
  protected:
    void SetUp() override {
        LogoSetFixture::SetUp();
        for (std::size_t i = 0; i < SlotCount; ++i)
            machine.makeFile(Targets[i], LogoMinSize, static_cast<char>('0' + i));
        machine.makeFile("PICS/new.bmp", LogoMinSize, 'n');
        machine.makeFile("MORE/next.bmp", LogoMinSize, 'm');
    }

    static std::string Original(std::size_t index) {
        return std::string(LogoMinSize, static_cast<char>('0' + index));
    }
    std::string Content(std::size_t index) const {
        return ReadHostFile(machine.onC(Targets[index]));
    }
    fs::path Kept(std::size_t index) const {
        return machine.prefix() / "originals" / "c" / Targets[index];
    }

    // Installs C:\PICS\new.bmp (or another candidate) over the slot.
    bool Install(std::size_t index, const char* directory = "C:\\PICS") {
        logoSet.ClearFiles(slot(index));
        slot(index).DirCount = 0;
        EXPECT_TRUE(logoSet.AddDir(directory, slot(index)));
        EXPECT_TRUE(logoSet.ChooseRandom(slot(index)));
        return logoSet.InstallLogo(slot(index));
    }
    void InstallAll() {
        for (std::size_t i = 0; i < SlotCount; ++i)
            ASSERT_TRUE(Install(i)) << "slot " << i;
    }

    static std::vector<std::string> AllTargets() {
        return {WindowsTargets.begin(), WindowsTargets.end()};
    }

    static std::string ErrorOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const platform::PlatformError& error) {
            return error.what();
        }
        return "no error";
    }

    const std::string newLogo = std::string(LogoMinSize, 'n');
};

TEST_F(OriginalsTest, FirstInstallKeepsTheOriginalOnceWithItsAttributes) {
    ASSERT_TRUE(platform::FileSetAttr(WindowsTargets[1], Protected));
    ASSERT_TRUE(Install(1));
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(platform::OriginalCopyOf("c:\\windows\\LOGOW.SYS"), Kept(1))
        << "the copy is named as the file is on the disk";
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1));

    ASSERT_TRUE(Install(1, "C:\\MORE"));
    EXPECT_EQ(Content(1), std::string(LogoMinSize, 'm'));
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1)) << "a kept copy is never overwritten";

    platform::RestoreOriginals({WindowsTargets[1]});
    EXPECT_EQ(Content(1), Original(1));
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[1]), Protected | platform::faArchive);
}

TEST_F(OriginalsTest, LogoThatIsNotReplacedIsNotKept) {
    std::filesystem::remove(machine.onC(Targets[2]));
    EXPECT_FALSE(Install(2));
    EXPECT_FALSE(fs::exists(machine.prefix() / "originals"));
}

// Without its kept copy a logo is never replaced, and it keeps its attributes.
TEST_F(OriginalsTest, FileInTheWayOfTheCopyMeansNoInstall) {
    ASSERT_TRUE(platform::FileSetAttr(WindowsTargets[0], platform::faHidden));
    std::ofstream(machine.prefix() / "originals") << "in the way";
    EXPECT_FALSE(Install(0));
    EXPECT_EQ(Content(0), Original(0));
    EXPECT_EQ(platform::FileGetAttr(WindowsTargets[0]), platform::faHidden | platform::faArchive);
}

TEST_F(OriginalsTest, UnwritableOriginalsDirectoryMeansNoInstallForAnOrdinaryUser) {
    fs::create_directories(machine.prefix() / "originals" / "c");
    chmod((machine.prefix() / "originals" / "c").c_str(), 0555);
    const platform_test::ChildOutcome outcome = platform_test::RunInChild([&]() -> std::string {
        if (!platform_test::DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        return Install(0) ? "installed without a kept copy" : "";
    });
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(Content(0), Original(0));
    EXPECT_FALSE(fs::exists(Kept(0)));
}

TEST_F(OriginalsTest, RestorePutsBackTheSlotsAskedFor) {
    InstallAll();
    platform::RestoreOriginals({WindowsTargets[2]});
    EXPECT_EQ(Content(0), newLogo);
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(Content(2), Original(2));

    platform::RestoreOriginals(AllTargets());
    for (std::size_t i = 0; i < SlotCount; ++i) {
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
        EXPECT_EQ(platform::FileGetAttr(WindowsTargets[i]), platform::faArchive);
        EXPECT_TRUE(platform_test::TemporaryCopies(machine.onC(Targets[i]).parent_path()).empty());
    }
}

TEST_F(OriginalsTest, RestoreWithoutAKeptCopyReplacesNothing) {
    ASSERT_TRUE(Install(0));
    EXPECT_EQ(ErrorOf([] { platform::RestoreOriginals(AllTargets()); }),
              "Could not restore C:\\WINDOWS\\Logow.sys: No such file or directory");
    EXPECT_EQ(Content(0), newLogo);
}

// One target that cannot be written stops the whole restore before any file is replaced, also
// those staged before it.
TEST_F(OriginalsTest, RestoreIsAllOrNothingWhenOneTargetCannotBeWritten) {
    InstallAll();
    chmod(machine.onC("WINDOWS").c_str(), 0555);
    const platform_test::ChildOutcome outcome = platform_test::RunInChild([&]() -> std::string {
        if (!platform_test::DropFileAccessOverride())
            return "skip: cannot drop the file access override";
        return ErrorOf([] { platform::RestoreOriginals(AllTargets()); });
    });
    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "Could not restore C:\\WINDOWS\\Logow.sys: Permission denied");
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), newLogo) << "slot " << i;
    EXPECT_TRUE(platform_test::TemporaryCopies(machine.driveC()).empty());
}

enum class TemporaryFiles { Unnamed, Named };

// A process killed at the worst moment of a first install or of a restore leaves every file
// whole, on a file system with unnamed temporary files and on one without (FAT); the next run
// leaves no temporary file behind.
class OriginalsKillTest : public OriginalsTest,
                          public ::testing::WithParamInterface<TemporaryFiles> {
  protected:
    void SetUp() override {
        OriginalsTest::SetUp();
        platform::UseNamedTemporaryFilesOnly(GetParam() == TemporaryFiles::Named);
    }
    void TearDown() override {
        platform::UseNamedTemporaryFilesOnly(false);
        OriginalsTest::TearDown();
    }

    // Runs the step in a child that kills itself at the given point; true when it died there.
    static bool DiesAt(platform::OriginalsStep point, const std::function<void()>& step) {
        const pid_t child = fork();
        if (child == 0) {
            platform::SetOriginalsStepHook([point](platform::OriginalsStep reached) {
                if (reached == point)
                    raise(SIGKILL);
            });
            step();
            _exit(0);
        }
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    }

    void ExpectNoTemporaryFiles() const {
        for (const fs::path& directory :
             {machine.driveC(), machine.onC("WINDOWS"), Kept(1).parent_path()})
            EXPECT_TRUE(platform_test::TemporaryCopies(directory).empty()) << directory;
    }
};

TEST_P(OriginalsKillTest, KilledFirstInstallLeavesTheOriginalAndAWholeCopy) {
    ASSERT_TRUE(DiesAt(platform::OriginalsStep::CopyKept, [&] { Install(1); }));
    EXPECT_EQ(Content(1), Original(1));
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1));

    ASSERT_TRUE(Install(1));
    EXPECT_EQ(Content(1), newLogo);
    EXPECT_EQ(ReadHostFile(Kept(1)), Original(1));
    ExpectNoTemporaryFiles();
}

TEST_P(OriginalsKillTest, KilledRestoreReplacesNothingAndTheNextOneEverything) {
    InstallAll();
    ASSERT_TRUE(DiesAt(platform::OriginalsStep::RestoreStaged,
                       [] { platform::RestoreOriginals(AllTargets()); }));
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), newLogo) << "slot " << i;

    platform::RestoreOriginals(AllTargets());
    for (std::size_t i = 0; i < SlotCount; ++i)
        EXPECT_EQ(Content(i), Original(i)) << "slot " << i;
    ExpectNoTemporaryFiles();
}

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, OriginalsKillTest,
                         ::testing::Values(TemporaryFiles::Unnamed, TemporaryFiles::Named),
                         [](const auto& info) {
                             return info.param == TemporaryFiles::Named ? "Named" : "Unnamed";
                         });

} // namespace

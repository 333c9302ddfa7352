#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/AtomicFile.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using platform::AtomicFile;
using testing_support::ReadHostFile;

using Names = std::vector<std::string>;

// Runs each case with unnamed temporary files and again as on a file system without them.
class AtomicFileTest : public MachineTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        platform::UseNamedTemporaryFilesOnly(GetParam());
        target_ = machine.makeFile("DIR/target.sys", 3, 'o');
    }
    void TearDown() override { platform::UseNamedTemporaryFilesOnly(false); }

    Names Listing() const { return HostEntries(target_.parent_path()); }

    fs::path target_;
};

TEST_P(AtomicFileTest, ReplacesTheFileInOneStepAndLeavesNoOtherName) {
    AtomicFile file(target_);
    ASSERT_TRUE(file.Write("new content"));
    EXPECT_EQ(ReadHostFile(target_), "ooo") << "nothing shows before the commit";

    ASSERT_TRUE(file.Commit());

    EXPECT_EQ(ReadHostFile(target_), "new content");
    EXPECT_EQ(Listing(), Names{"target.sys"});
    EXPECT_EQ(PermissionBits(target_), 0666 & ~CurrentUmask());
}

TEST_P(AtomicFileTest, DiscardsWhatIsNotCommitted) {
    {
        AtomicFile file(target_);
        ASSERT_TRUE(file.Write("never seen"));
    }
    EXPECT_EQ(ReadHostFile(target_), "ooo");
    EXPECT_EQ(Listing(), Names{"target.sys"});
}

TEST_P(AtomicFileTest, IfAbsentCreatesButNeverReplaces) {
    {
        AtomicFile over(target_);
        ASSERT_TRUE(over.Write("new"));
        EXPECT_FALSE(over.Commit(AtomicFile::Replace::IfAbsent));
        EXPECT_EQ(over.error(), EEXIST);
    }
    EXPECT_EQ(ReadHostFile(target_), "ooo");

    const fs::path fresh = target_.parent_path() / "fresh.sys";
    AtomicFile created(fresh);
    ASSERT_TRUE(created.Write("new"));
    ASSERT_TRUE(created.Commit(AtomicFile::Replace::IfAbsent));
    EXPECT_EQ(ReadHostFile(fresh), "new");
    EXPECT_EQ(Listing(), (Names{"fresh.sys", "target.sys"}));
}

TEST_P(AtomicFileTest, AFailureReportedByTheCallerDiscardsTheFile) {
    AtomicFile file(target_);
    ASSERT_TRUE(file.Write("half"));
    EXPECT_FALSE(file.Fail(ENOSPC));
    EXPECT_FALSE(file.Write("more"));
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.error(), ENOSPC);
    EXPECT_EQ(ReadHostFile(target_), "ooo");
}

TEST_P(AtomicFileTest, AMissingDirectoryFailsWithItsReason) {
    AtomicFile file(target_.parent_path() / "missing" / "target.sys");
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(file.error(), ENOENT);
    EXPECT_FALSE(file.Commit());
}

// A writer that dies between writing and committing (as under kill -9) leaves nothing behind
// with an unnamed file, and a named one that the next write into the directory removes.
TEST_P(AtomicFileTest, AWriterThatDiesLeavesNoLitterAfterTheNextWrite) {
    const pid_t child = fork();
    if (child == 0) {
        AtomicFile file(target_);
        file.Write("killed midway");
        _exit(0); // no destructor runs, as when the process is killed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(Listing().size(), GetParam() ? 2u : 1u);

    AtomicFile next(target_);
    ASSERT_TRUE(next.Write("next"));
    ASSERT_TRUE(next.Commit());
    EXPECT_EQ(Listing(), Names{"target.sys"});
    EXPECT_EQ(ReadHostFile(target_), "next");
}

// A writer killed between giving its unnamed file a name and renaming it over the target leaves
// that name behind; the next write into the directory, of either kind, removes it.
TEST_P(AtomicFileTest, AKilledWritersLinkNameIsRemovedByTheNextWrite) {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    machine.makeFile("DIR/.zorvelin-tmp-" + std::to_string(child) + "-link2", 3, 'o');

    AtomicFile next(target_);
    ASSERT_TRUE(next.Write("next"));
    ASSERT_TRUE(next.Commit());

    EXPECT_EQ(Listing(), Names{"target.sys"});
}

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, AtomicFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "named" : "unnamed"; });

// The process id of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

void MakeOld(const fs::path& file) {
    const timespec twoMinutesAgo{time(nullptr) - 120, 0};
    const timespec times[2] = {twoMinutesAgo, twoMinutesAgo};
    utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class StaleTemporaryFilesTest : public MachineTest {};

TEST_F(StaleTemporaryFilesTest, OnlyUnlockedFilesOfDeadOrLongGoneWritersAreRemoved) {
    const std::string dead = ".zorvelin-tmp-" + std::to_string(EndedProcess()) + "-";
    const std::string alive = ".zorvelin-tmp-" + std::to_string(getpid()) + "-";
    const fs::path outside = machine.makeFile("outside.sys", 1);
    machine.makeFile("DIR/" + dead + "abc", 1);           // removed: its writer is gone
    machine.makeFile("DIR/" + alive + "young", 1);        // kept: may be a live writer's
    MakeOld(machine.makeFile("DIR/" + alive + "old", 1)); // removed: too old to be written
    MakeOld(machine.makeFile("DIR/" + dead + "held", 1)); // kept: locked by a writer
    MakeOld(machine.makeFile("DIR/other.sys", 1));        // kept: not ours
    MakeSymlink(outside, HostC("DIR/" + dead + "link"));  // kept: never followed
    const platform::UniqueFd held(open(HostC("DIR/" + dead + "held").c_str(), O_RDONLY));
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

    platform::RemoveStaleTemporaryFiles(HostC("DIR"));

    Names left = HostEntries(HostC("DIR"));
    std::sort(left.begin(), left.end());
    Names kept{dead + "held", dead + "link", alive + "young", "other.sys"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::exists(outside));
}

} // namespace

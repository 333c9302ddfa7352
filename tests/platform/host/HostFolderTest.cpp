/*
 * Checks a folder object that looks up, opens, moves and removes host entries by name below one
 * directory. The tests lay out files, directories, links and FIFOs on the machine's drive C:,
 * reach them through a folder opened at its root, and compare the outcome with what the host then
 * shows. Two rules run through them: a link is followed only on request, and a directory is made
 * only on request. Where the reason of a failure counts, errno is cleared before the call and read
 * right after it.
 */
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/HostFolder.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using platform::HostEntryStatus;
using platform::HostFolder;
using testing_support::ReadHostFile;
using Kind = HostEntryStatus::Kind;
using Links = HostFolder::Links;

class HostFolderTest : public MachineTest {
  protected:
    // Opens the root anew at each call. Tests go on using folders and descriptors got from a
    // temporary Root(), so neither may need the parent to stay open.
    HostFolder Root() const { return HostFolder::Open(machine.driveC()); }
};

// What an entry is taken to be, with and without its links followed.
struct StatusCase {
    const char* name;
    Links links;
    std::optional<Kind> kind; // nothing: no status, errno ENOENT
    // Compared for regular files only, so the rows of other kinds just hold 0.
    std::uint64_t size;
};

class HostFolderStatusTest : public HostFolderTest,
                             public ::testing::WithParamInterface<StatusCase> {};

// Builds the same entries for every row and looks up the one the row names. Other stands for
// whatever is neither a regular file nor a directory, which includes a link that is not followed.
TEST_P(HostFolderStatusTest, TellsWhatAnEntryIs) {
    machine.makeFile("file", 5);
    machine.makeDir("dir");
    MakeSymlink("file", machine.onC("link"));
    MakeSymlink("nothing", machine.onC("dangling"));
    ASSERT_EQ(mkfifo(machine.onC("fifo").c_str(), 0600), 0);
    const StatusCase& c = GetParam();
    // Cleared so that an ENOENT left by the set-up cannot pass for the reason of this lookup.
    errno = 0;
    const std::optional<HostEntryStatus> status = Root().StatusOf(c.name, c.links);
    // Has to stop the test on a mismatch, since the lines below dereference the status whenever
    // the row has a kind.
    ASSERT_EQ(status.has_value(), c.kind.has_value()) << c.name;
    if (!c.kind) {
        EXPECT_EQ(errno, ENOENT) << c.name;
        return;
    }
    EXPECT_EQ(status->kind, *c.kind) << c.name;
    // The size reported for a directory depends on the file system, and that of a link is the
    // length of its target, so neither is compared.
    if (*c.kind == Kind::Regular) {
        EXPECT_EQ(status->size, c.size) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HostFolderStatusTest,
    ::testing::Values(StatusCase{"file", Links::NotFollowed, Kind::Regular, 5},
                      StatusCase{"dir", Links::NotFollowed, Kind::Directory, 0},
                      StatusCase{"fifo", Links::NotFollowed, Kind::Other, 0},
                      StatusCase{"link", Links::NotFollowed, Kind::Other, 0},
                      StatusCase{"link", Links::Followed, Kind::Regular, 5},
                      StatusCase{"dangling", Links::NotFollowed, Kind::Other, 0},
                      StatusCase{"dangling", Links::Followed, std::nullopt, 0},
                      StatusCase{"missing", Links::NotFollowed, std::nullopt, 0}));

TEST_F(HostFolderTest, BelowMakesWhatIsMissingPrivateAndNeverFollowsALink) {
    // Both a and b are missing, so one call has to make the two in turn.
    const HostFolder made = Root().Below("a/b", HostFolder::Create::Yes);
    ASSERT_TRUE(made);
    EXPECT_EQ(PermissionBits(machine.onC("a/b")), 0700u);
    EXPECT_TRUE(Root().Below("a/b", HostFolder::Create::No));
    EXPECT_FALSE(Root().Below("a/c", HostFolder::Create::No));
    EXPECT_FALSE(fs::exists(machine.onC("a/c"))) << "nothing is made without Create";

    // The target exists, so following the link would succeed and leave a directory b in it, which
    // the check below would find.
    machine.makeDir("elsewhere");
    MakeSymlink("elsewhere", machine.onC("link"));
    errno = 0;
    EXPECT_FALSE(Root().Below("link/b", HostFolder::Create::Yes));
    // Linux reports ELOOP for a link opened with O_NOFOLLOW, but ENOTDIR when O_DIRECTORY is given
    // as well; either one shows that the link was not followed.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_FALSE(fs::exists(machine.onC("elsewhere/b"))) << "nothing is made through a link";
    machine.makeFile("plain", 1);
    errno = 0;
    EXPECT_FALSE(Root().Below("plain/b", HostFolder::Create::Yes));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(HostFolderTest, KeepsReachingTheDirectoryItOpenedAfterARename) {
    machine.makeFile("old/inside", 2, 'k');
    const HostFolder folder = Root().Below("old", HostFolder::Create::No);
    ASSERT_TRUE(folder);
    // From here on the path the folder was opened by names nothing, so the checks pass only if the
    // folder holds on to the directory itself.
    fs::rename(machine.onC("old"), machine.onC("new"));
    EXPECT_EQ(ReadHostFile(folder.PathOf("inside")), "kk");
    EXPECT_TRUE(folder.StatusOf("inside", Links::NotFollowed));
}

TEST_F(HostFolderTest, OpensForReadingNeitherThroughALinkNorWaitingOnAFifo) {
    machine.makeFile("file", 3);
    MakeSymlink("file", machine.onC("link"));
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(machine.onC("fifo").c_str(), 0600), 0);
    const HostFolder root = Root();
    EXPECT_TRUE(root.OpenForReading("file"));
    errno = 0;
    EXPECT_FALSE(root.OpenForReading("link"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(root.OpenForReading("fifo")) << "a FIFO without a writer must not block the open";
}

TEST_F(HostFolderTest, RemovesALinkAndNotWhatItLeadsTo) {
    machine.makeFile("file", 3);
    MakeSymlink("file", machine.onC("link"));
    machine.makeDir("dir");
    const HostFolder root = Root();
    EXPECT_TRUE(root.Remove("link"));
    EXPECT_FALSE(root.Remove("dir")) << "a directory is never removed";
    EXPECT_FALSE(root.Remove("missing"));
    // What is left is the file the link led to and the directory.
    EXPECT_EQ(HostEntries(machine.driveC()).size(), 2u);
    EXPECT_TRUE(fs::exists(machine.onC("file")));
}

TEST_F(HostFolderTest, MovesAnEntryIntoAnotherDirectoryButNeverOverOne) {
    // Each file holds a byte of its own, so the contents tell afterwards which file lies under
    // which name.
    machine.makeFile("one", 1, '1');
    machine.makeFile("two", 1, '2');
    machine.makeFile("to/taken", 1, 't');
    const HostFolder root = Root();
    const HostFolder to = root.Below("to", HostFolder::Create::No);
    EXPECT_TRUE(root.MoveInto("one", to, "moved"));
    // A plain rename would replace the file in the way. Here the move has to fail with both files
    // left as they were, which the last two checks confirm.
    EXPECT_FALSE(root.MoveInto("two", to, "taken"));
    EXPECT_EQ(ReadHostFile(machine.onC("to/moved")), "1");
    EXPECT_EQ(ReadHostFile(machine.onC("to/taken")), "t");
    EXPECT_EQ(ReadHostFile(machine.onC("two")), "2");
}

TEST_F(HostFolderTest, ListsEveryNameEachTimeItIsAsked) {
    machine.makeFile("b", 1);
    machine.makeFile("a", 1);
    machine.makeDir("sub");
    const HostFolder root = Root();
    const std::vector<std::string> expected = HostEntries(machine.driveC());
    ASSERT_EQ(expected.size(), 3u);
    // Compared as sequences and not as sets, so the order of the names has to agree as well.
    EXPECT_EQ(root.Names(), expected);
    EXPECT_EQ(root.Names(), expected) << "a second listing starts from the first entry again";
    // A folder that was never opened lists nothing.
    EXPECT_TRUE(HostFolder().Names().empty());
}

TEST_F(HostFolderTest, TellsTheStatusOfAnOpenFile) {
    machine.makeFile("file", 7);
    const platform::UniqueFd fd = Root().OpenForReading("file");
    ASSERT_TRUE(fd);
    const std::optional<HostEntryStatus> status = platform::StatusOfOpenFile(fd.get());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, Kind::Regular);
    EXPECT_EQ(status->size, 7u);
    EXPECT_FALSE(platform::StatusOfOpenFile(-1));
}

} // namespace

/*
 * Exercises HiveFile, which keeps a registry tree in a text file that other processes may change
 * too: reading, committing, locking, and the errors for files it cannot use. The tests work on
 * system.reg in a temporary directory. Snapshot gives the present tree as text, while Commit and
 * SetValue change a draft and hand it back with a function that can replay the change on a newer
 * file. A commit ends as Written, Unchanged or Refused, or raises an error whose text is compared.
 * Checks that drop privileges, lower limits or might block run in a child process, so the test
 * process keeps its own state.
 */
#include "platform/registry/HiveFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/host/AtomicFile.h"
#include "platform/registry/RegFile.h"
#include "support/RegistryTestSupport.h"

namespace fs = std::filesystem;
using namespace platform::registry;
using namespace registry_testing;

namespace {

// Serves as both user and group number, for the unprivileged child and for giving a file away.
constexpr uid_t Nobody = 65534;

class HiveFileTest : public testing::Test {
  protected:
    fs::path file() const { return directory_.path() / "system.reg"; }
    // A new object on each call, so whatever one call remembers for the next has to live outside
    // the HiveFile object.
    HiveFile hive() const { return HiveFile(file(), std::string(Machine)); }

    // The tree as the hive file gives it now, as text.
    std::string Snapshot() const {
        std::string text;
        // The text is made inside the callback, so no reference to the tree is kept after Inspect
        // returns.
        hive().Inspect([&text](const Key& root) { text = WriteRegFile(root, Machine); });
        return text;
    }

    // One change committed as a registry object commits it: made on a draft of the hive, and
    // replayed on the file as it is at the commit when that has changed since.
    HiveFile::Outcome Commit(const std::function<void(Key&)>& change) {
        // The change may run twice, on the draft and again on a newer tree, so it must not depend
        // on what its first run left behind.
        HiveFile::Draft draft = hive().Copy();
        change(draft.tree);
        // True tells the commit that the replay applied. A test that wants Refused passes its own
        // function, which can return false.
        return hive().Commit(std::move(draft), [&change](Key& root) {
            change(root);
            return true;
        });
    }

    HiveFile::Outcome SetValue(std::string_view path, std::string_view name,
                               std::string_view text) {
        return Commit([&](Key& root) {
            // CreateMissing adds the keys that are not there, so the result is used without the
            // null check that OpenExisting needs.
            WalkPath(root, path, PathWalk::CreateMissing)->SetValue(name, Text(text));
        });
    }

    // The messages of the errors that a read and a change of the hive raise.
    std::vector<std::string> ErrorsOfReadAndChange() {
        // A braced list is evaluated from left to right, so the read comes before the change. The
        // value y is not in the text HiveText makes, so setting it there would be a real change.
        return {MessageOf([this] { Snapshot(); }), MessageOf([this] { SetValue("A", "y", "1"); })};
    }

    TempDirectory directory_;
};

// Serves both as file content and as the text expected back. Values of equal length give files of
// equal size, which the test of the reused tree depends on.
std::string HiveText(std::string_view value) {
    return CrLf(
        {"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", "\"x\"=\"" + std::string(value) + "\""});
}

// lstat describes a link itself rather than its target. On failure the check is recorded and a
// zeroed status is returned.
struct stat StatusOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(lstat(file.c_str(), &status), 0) << file;
    return status;
}

TEST_F(HiveFileTest, MissingFileIsAnEmptyHiveThatOnlyAChangeCreates) {
    EXPECT_EQ(Snapshot(), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]"}));
    EXPECT_EQ(Commit([](Key& root) { root.RemoveValue("x"); }), HiveFile::Outcome::Unchanged);
    // The draft is touched but ends as it began: A\B is created and then goes with A. The outcome
    // follows from the resulting tree, not from how many edits were made.
    EXPECT_EQ(Commit([](Key& root) {
                  WalkPath(root, "A\\B", PathWalk::CreateMissing)->SetValue("x", Text("1"));
                  RemoveKey(root, "A");
              }),
              HiveFile::Outcome::Unchanged);
    EXPECT_EQ(Listing(directory_.path()), std::set<std::string>{}) << "neither hive nor lock";

    EXPECT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Written);
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));
    // Key and value names match whatever their case, so a and X find the existing A and x, and the
    // same text changes nothing.
    EXPECT_EQ(SetValue("a", "X", "1"), HiveFile::Outcome::Unchanged);
}

TEST_F(HiveFileTest, UnchangedCommitLeavesTheFileItsBytesAndItsTime) {
    WriteBytes(file(), HiveText("1"));
    // A time far in the past makes a rewrite show, however coarse the file system's clock is.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), longAgo, 0), 0);
    const struct stat before = StatusOf(file());

    EXPECT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Unchanged);
    EXPECT_EQ(Commit([](Key& root) {
                  WalkPath(root, "New\\Key", PathWalk::CreateMissing);
                  RemoveKey(root, "New");
              }),
              HiveFile::Outcome::Unchanged);

    const struct stat after = StatusOf(file());
    // A file put in place by renaming would have another inode; a write in place would keep the
    // inode but move the time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
}

TEST_F(HiveFileTest, CommitReplaysTheChangesOnTheFileAsItIsNow) {
    ASSERT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Written);
    const auto setMine = [](Key& root) {
        Key* key = WalkPath(root, "A", PathWalk::OpenExisting);
        // The comma drops SetValue's result and yields true. With the key A gone the function
        // returns false, which the commit reports as Refused.
        return key != nullptr && (key->SetValue("mine", Text("m")), true);
    };
    HiveFile::Draft draft = hive().Copy();
    ASSERT_TRUE(setMine(draft.tree));
    // This lands between Copy and Commit, so the draft is out of date and the commit has to replay
    // setMine on the newer file to keep both values.
    ASSERT_EQ(SetValue("A", "theirs", "t"), HiveFile::Outcome::Written) << "another writer";
    EXPECT_EQ(hive().Commit(std::move(draft), setMine), HiveFile::Outcome::Written);
    // Values are written sorted by name: they were set in the order x, theirs, mine.
    EXPECT_EQ(Snapshot(), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", R"("mine"="m")",
                                R"("theirs"="t")", R"("x"="1")"}));

    // A change that no longer applies to the file as it is now is refused, and nothing written.
    draft = hive().Copy();
    ASSERT_TRUE(setMine(draft.tree));
    ASSERT_EQ(Commit([](Key& root) { RemoveKey(root, "A"); }), HiveFile::Outcome::Written);
    const std::string withoutA = ReadBytes(file());
    EXPECT_EQ(hive().Commit(std::move(draft), setMine), HiveFile::Outcome::Refused);
    EXPECT_EQ(ReadBytes(file()), withoutA);
}

TEST_F(HiveFileTest, SeesChangesMadeBehindItsBack) {
    EXPECT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Written);

    WriteBytes(directory_.path() / "other", HiveText("2"));
    // The replacement has the same size as the old file but is another inode.
    fs::rename(directory_.path() / "other", file());
    EXPECT_EQ(Snapshot(), HiveText("2"));

    // Here the file is rewritten in place and its size differs, since the value grows from one
    // character to five.
    WriteBytes(file(), HiveText("three"));
    EXPECT_EQ(Snapshot(), HiveText("three"));

    fs::remove(file());
    // A file that has vanished reads as an empty hive, not as the tree last parsed.
    EXPECT_EQ(Snapshot(), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]"}));
}

// The parsed tree is reused as long as device, inode, size and modification time stay: an edit
// in place that keeps all four goes unseen until the time moves.
TEST_F(HiveFileTest, ReusesTheParsedTreeWhileTheFileIsTheSame) {
    WriteBytes(file(), HiveText("1"));
    EXPECT_EQ(Snapshot(), HiveText("1"));
    struct stat before {};
    ASSERT_EQ(stat(file().c_str(), &before), 0);

    // Written in place with a value of the same length, so device, inode and size stay. Putting
    // the old times back then leaves no difference to notice.
    WriteBytes(file(), HiveText("2"));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    EXPECT_EQ(Snapshot(), HiveText("1"));

    // Flipping the lowest bit always gives another nanosecond count within range: 0 becomes 1 and
    // 999999999 becomes 999999998, where adding one would have overflowed the field.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec, before.st_mtim.tv_nsec ^ 1}};
    ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), later, 0), 0);
    EXPECT_EQ(Snapshot(), HiveText("2"));
}

TEST_F(HiveFileTest, UnparsableFileIsReportedAndNeverOverwritten) {
    const std::string broken = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=oops\r\n";
    WriteBytes(file(), broken);
    // The bad value stands on the third line of the text, and the error names that line after the
    // path.
    const std::string where = file().string() + ":3: ";
    for (const std::string& message : ErrorsOfReadAndChange())
        EXPECT_TRUE(StartsWith(message, where)) << message;
    EXPECT_EQ(ReadBytes(file()), broken);
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));

    // An earlier parse error does not stick: once the file is repaired, the next change goes
    // through.
    WriteBytes(file(), HiveText("fixed"));
    EXPECT_EQ(SetValue("A", "y", "1"), HiveFile::Outcome::Written);
}

// One row of the table: make puts the odd file at the given path, and reason is a part of the
// message that must follow.
struct UnreadableFile {
    const char* name;
    void (*make)(const fs::path& file);
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const UnreadableFile& kind) {
    return out << kind.name;
}

class UnreadableHive : public HiveFileTest, public testing::WithParamInterface<UnreadableFile> {};

TEST_P(UnreadableHive, IsAClearErrorAndNothingIsWritten) {
    GetParam().make(file());
    // Listed after make has run, so the odd file itself belongs to the expected content.
    const std::set<std::string> before = Listing(directory_.path());
    const std::string expected = file().string() + ": cannot read the registry file: ";
    for (const std::string& message : ErrorsOfReadAndChange()) {
        EXPECT_TRUE(StartsWith(message, expected)) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
    std::set<std::string> after = Listing(directory_.path());
    // A lock file may have been added by the attempts and is not counted as a write; erasing a
    // name that is absent does nothing.
    after.erase("system.reg.lock");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnreadableHive,
    testing::Values(UnreadableFile{"Directory",
                                   [](const fs::path& file) { fs::create_directory(file); },
                                   "Is a directory"},
                    UnreadableFile{"Fifo", [](const fs::path& file) { mkfifo(file.c_str(), 0600); },
                                   "not a regular file"},
                    UnreadableFile{"LargerThanAnyHive",
                                   [](const fs::path& file) {
                                       WriteBytes(file, "REGEDIT4\r\n");
                                       // 300u << 20 is 314572800 bytes. Growing a file this way
                                       // normally leaves a hole, so the test does not have to
                                       // write that much data.
                                       fs::resize_file(file, 300u << 20);
                                   },
                                   "larger than"}),
    [](const testing::TestParamInfo<UnreadableFile>& info) {
        // The name becomes part of the test's name, where letters, digits and underscores are
        // allowed.
        return std::string(info.param.name);
    });

// Runs the check in a child as an ordinary user, since root reads and writes any file.
int ExitStatusAsNobody(const std::function<bool()>& check) {
    return ExitStatusOfChild([&check] {
        // The group goes first, since after setuid the process may no longer change it. Status 2
        // tells a failed switch from a failed check, which gives 1. A process that is not root
        // skips the switch and runs the check as itself.
        if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            return 2;
        return check() ? 0 : 1;
    });
}

TEST_F(HiveFileTest, FileWithoutReadPermissionIsAClearError) {
    WriteBytes(file(), HiveText("1"));
    fs::permissions(file(), fs::perms::none);
    // The directory is open to everyone, so the refusal can come from the hive file's own
    // permissions and not from reaching it or creating the lock.
    fs::permissions(directory_.path(), fs::perms::all);
    EXPECT_EQ(ExitStatusAsNobody([this] {
                  for (const std::string& message : ErrorsOfReadAndChange()) {
                      if (message.find("Permission denied") == std::string::npos)
                          return false;
                  }
                  return true;
              }),
              0);
    // Made readable again so that the test process can compare the bytes even when it is not root.
    fs::permissions(file(), fs::perms::owner_read);
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
}

// A hive that can be read but not written is read; only a write that would change it fails.
TEST_F(HiveFileTest, ReadOnlyHiveIsReadAndOnlyAWriteFails) {
    WriteBytes(file(), HiveText("1"));
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read);
    // Root passes ordinary permission checks, so for this to hold under root as well, the file's
    // mode has to count and not just whether opening it works.
    EXPECT_EQ(hive().WriteBlocker(), "the file is read-only");
    EXPECT_EQ(Snapshot(), HiveText("1"));
    // The value is already 1, so nothing needs writing and the read-only file is no obstacle.
    EXPECT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Unchanged);
    EXPECT_EQ(MessageOf([this] { SetValue("A", "x", "2"); }),
              file().string() + ": the file is read-only");
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
    EXPECT_EQ(Snapshot(), HiveText("1"));
}

TEST_F(HiveFileTest, HiveInAMissingDirectoryCannotBeWritten) {
    const fs::path missing = directory_.path() / "missing";
    HiveFile lost(missing / "system.reg", std::string(Machine));
    const std::string why = "cannot create files in " + missing.string() + ": No such file";
    EXPECT_TRUE(StartsWith(lost.WriteBlocker().value_or(""), why)) << *lost.WriteBlocker();
    // Copying works although the directory is missing, because a missing file is an empty hive;
    // the error comes with the commit.
    HiveFile::Draft draft = lost.Copy();
    draft.tree.SetValue("x", Text("1"));
    const std::string message =
        MessageOf([&] { lost.Commit(std::move(draft), [](Key&) { return true; }); });
    EXPECT_TRUE(StartsWith(message, lost.file().string() + ": " + why)) << message;
}

// Root can write where the directory's permissions forbid it; an ordinary user is told why.
TEST_F(HiveFileTest, ReaderInAReadOnlyDirectoryReadsWithoutALockAndAWriterIsToldWhy) {
    WriteBytes(file(), HiveText("1"));
    fs::permissions(file(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // The directory becomes 0555 and the file 0744: another user can enter and read but cannot
    // create a lock or a temporary file.
    fs::permissions(directory_.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(ExitStatusAsNobody([this] {
                  const std::string why = file().string() + ": cannot create files in " +
                                          directory_.path().string() + ": Permission denied";
                  return Snapshot() == HiveText("1") &&
                         MessageOf([this] { SetValue("A", "x", "2"); }) == why;
              }),
              0);
    // The read succeeded without leaving a lock file, and the failed write left nothing either.
    EXPECT_EQ(Listing(directory_.path()), std::set<std::string>{"system.reg"});
}

TEST_F(HiveFileTest, ReplacementKeepsPermissionsAndLeavesNoTemporaryFile) {
    WriteBytes(file(), HiveText("1"));
    // 0600 is narrower than what a new file usually gets, so a replacement made with default
    // permissions would show.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(SetValue("A", "x", "2"), HiveFile::Outcome::Written);
    EXPECT_EQ(ReadBytes(file()), HiveText("2"));
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));
}

// A run as root on a user's machine must leave the user's hive the user's.
TEST_F(HiveFileTest, RewriteKeepsOwnerGroupAndMode) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    WriteBytes(file(), HiveText("1"));
    ASSERT_EQ(chown(file().c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(file().c_str(), 0640), 0);
    EXPECT_EQ(SetValue("A", "x", "2"), HiveFile::Outcome::Written);
    const struct stat status = StatusOf(file());
    EXPECT_EQ(status.st_uid, Nobody);
    EXPECT_EQ(status.st_gid, Nobody);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(file()), HiveText("2"));
}

TEST_F(HiveFileTest, HiveThatIsALinkIsWrittenWhereItPoints) {
    const fs::path store = directory_.path() / "store";
    fs::create_directory(store);
    WriteBytes(store / "real.reg", HiveText("1"));
    // A relative target is resolved from the directory that holds the link, so this leads to
    // store/real.reg.
    fs::create_symlink("store/real.reg", file());
    EXPECT_EQ(SetValue("A", "x", "2"), HiveFile::Outcome::Written);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
    EXPECT_EQ(ReadBytes(store / "real.reg"), HiveText("2"));
    // The lock lies beside the real file, not beside the link, so writers that come through
    // different links meet at the same lock.
    EXPECT_EQ(Listing(store), (std::set<std::string>{"real.reg", "real.reg.lock"}));
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"store", "system.reg"}));

    // A link to a file not there yet is an empty hive, and the first write creates the file.
    fs::remove(store / "real.reg");
    EXPECT_EQ(Snapshot(), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]"}));
    EXPECT_EQ(SetValue("A", "x", "3"), HiveFile::Outcome::Written);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
    EXPECT_EQ(ReadBytes(store / "real.reg"), HiveText("3"));
}

// Unlike the table of unreadable files, reason here is the whole rest of the message, which is
// compared exactly.
struct OddLockFile {
    const char* name;
    void (*make)(const fs::path& lockFile);
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const OddLockFile& kind) {
    return out << kind.name;
}

class OddLock : public HiveFileTest, public testing::WithParamInterface<OddLockFile> {};

// A lock file that would block (a FIFO) or lead elsewhere (a link) stops reads and writes with a
// clear error. The child ends itself should the lock block after all, rather than hang the test.
TEST_P(OddLock, IsAClearErrorWithoutWaitingOrFollowing) {
    WriteBytes(file(), HiveText("1"));
    // Appending to the native string extends the file name to system.reg.lock; joining with a
    // slash would name something inside it.
    const fs::path lockFile = file().native() + ".lock";
    GetParam().make(lockFile);
    const std::string expected =
        lockFile.string() + ": cannot lock the registry file: " + GetParam().reason;
    EXPECT_EQ(ExitStatusOfChild([&] {
                  // If a lock attempt blocks, SIGALRM ends the child after 60 seconds, and the
                  // expected status of 0 is missed.
                  alarm(60);
                  for (const std::string& message : ErrorsOfReadAndChange()) {
                      if (message != expected)
                          return 1;
                  }
                  return 0;
              }),
              0)
        << expected;
    // Opening the lock through the link with permission to create would have made this file.
    EXPECT_FALSE(fs::exists(directory_.path() / "elsewhere"));
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddLock,
    testing::Values(OddLockFile{"Fifo", [](const fs::path& lock) { mkfifo(lock.c_str(), 0600); },
                                "it is not a regular file"},
                    OddLockFile{"LinkToAMissingFile",
                                [](const fs::path& lock) { fs::create_symlink("elsewhere", lock); },
                                "it is a symbolic link"},
                    OddLockFile{"Directory",
                                [](const fs::path& lock) { fs::create_directory(lock); },
                                "Is a directory"}),
    [](const testing::TestParamInfo<OddLockFile>& info) { return std::string(info.param.name); });

// The descriptors that name the hive after two writes: only reading ones may stay open, so that a
// descriptor number the process reuses (standard error, when it was closed) never writes into it.
TEST_F(HiveFileTest, NoDescriptorOfTheHiveStaysOpenForWriting) {
    ASSERT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Written);
    ASSERT_EQ(SetValue("A", "x", "2"), HiveFile::Outcome::Written);
    // The links in /proc/self/fd show resolved paths, so the hive's path has to be resolved before
    // comparing.
    const fs::path hivePath = fs::canonical(file());
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor may be gone by the time it is looked at. With an error code the call
        // returns an empty path instead of throwing, and the entry is skipped.
        if (fs::read_symlink(entry.path(), error) != hivePath)
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        // The access mode is a field of two bits and O_RDONLY is 0, so it cannot be tested as a
        // flag; the field has to be masked out and compared.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY) << "descriptor " << fd;
    }
}

TEST_F(HiveFileTest, WriterWaitsForTheLockBesideTheHive) {
    WriteBytes(file(), HiveText("1"));
    // flock needs no write access, so opening the lock file for reading is enough to hold it
    // exclusively.
    const int lock = open((file().native() + ".lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The inherited descriptor shares the parent's lock; only the parent's may hold it.
        close(lock);
        // _exit leaves without running the exit handlers and flushing the buffers that the child
        // inherited from the test process.
        _exit(SetValue("A", "x", "2") == HiveFile::Outcome::Written ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running and its process number once
    // it has ended.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the writer did not wait for the lock";
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
    // The child has closed its copy, so this closes the last descriptor of the lock and releases
    // it. Without that the next waitpid would wait for ever.
    close(lock);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Snapshot(), HiveText("2"));
}

// A file size limit stands in for a full disk: the write of the temporary file fails halfway,
// whether it is an unnamed file or, where the file system has none, a named one.
TEST_F(HiveFileTest, FullDiskLeavesTheOldHiveAndNoTemporaryFile) {
    // Written before any limit applies, so there is a large, valid hive that must survive the
    // failures.
    EXPECT_EQ(SetValue("A", "x", std::string(64 * 1024, 'o')), HiveFile::Outcome::Written);
    const std::string before = ReadBytes(file());
    for (const bool namedOnly : {false, true}) {
        const int status = ExitStatusOfChild([this, &before, namedOnly] {
            // Set in the child, so the choice of temporary file ends with that process and does
            // not reach later tests.
            platform::UseNamedTemporaryFilesOnly(namedOnly);
            // The signal's default action would kill the child. When it is ignored, the write
            // fails with EFBIG instead, the "File too large" expected below.
            signal(SIGXFSZ, SIG_IGN);
            // 16 KiB is less than the 64 KiB value, so the write starts well and fails part of the
            // way through.
            const rlimit limit{16 * 1024, 16 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            const std::string message =
                MessageOf([this] { SetValue("A", "x", std::string(64 * 1024, 'n')); });
            // The tree in memory is still the file's.
            return message == file().string() + ": File too large" &&
                           Snapshot() == WriteRegFile(ReadRegFile(before, Machine, ""), Machine)
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0) << (namedOnly ? "named" : "unnamed") << " temporary file";
        EXPECT_EQ(ReadBytes(file()), before);
        EXPECT_EQ(Listing(directory_.path()),
                  (std::set<std::string>{"system.reg", "system.reg.lock"}));
    }
    // The limit applied to the children alone, and their failures left no lock or other state that
    // stops a later write.
    EXPECT_EQ(SetValue("A", "x", "after"), HiveFile::Outcome::Written);
    EXPECT_EQ(ReadBytes(file()), HiveText("after"));
}

// Text with tabs is written in hex, three times as long: a hive that would grow past what any
// reader accepts is refused before anything is replaced, so that it stays readable.
TEST_F(HiveFileTest, HiveTooLargeForAReaderIsNeverWritten) {
    WriteBytes(file(), HiveText("1"));
    HiveFile::Draft draft = hive().Copy();
    // A third of the limit, rounded down and tripled, comes within two bytes of it, and the
    // header, key line and value name push it over. In memory the value is still far below the
    // limit.
    draft.tree.SetValue("tabs", Text(std::string(MaxHiveSize / 3, '\t')));
    const std::string message =
        MessageOf([&] { hive().Commit(std::move(draft), [](Key&) { return true; }); });
    EXPECT_EQ(message, file().string() + ": the registry file would be larger than " +
                           std::to_string(MaxHiveSize) + " bytes, more than it may hold");
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));
}

// A tree of many deep keys without values writes as little text per key: the reader would refuse
// it, so the writer does.
TEST_F(HiveFileTest, TooManyKeysForTheirTextAreNeverWritten) {
    WriteBytes(file(), HiveText("1"));
    HiveFile::Draft draft = hive().Copy();
    std::string levels;
    // Counting starts at 1 because c0 and its like are the first level: each path has MaxKeyDepth
    // keys in all.
    for (std::size_t i = 1; i < MaxKeyDepth; ++i)
        levels += "\\k";
    // The differing first names keep the branches apart, so the draft gains 20 times MaxKeyDepth
    // keys instead of walking the same chain again.
    for (int i = 0; i < 20; ++i)
        WalkPath(draft.tree, "c" + std::to_string(i) + levels, PathWalk::CreateMissing);
    EXPECT_EQ(MessageOf([&] { hive().Commit(std::move(draft), [](Key&) { return true; }); }),
              file().string() + ": more keys than a registry file of its size may hold");
    // The refusal comes before the file is replaced, so the old hive can still be read.
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
}

} // namespace

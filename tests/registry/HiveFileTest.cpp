/*
 * Runs HiveFile against real files in a temporary directory: reads through Inspect, changes
 * through Modify, and what each leaves on disk. The fixture's helpers build a new HiveFile for
 * each call, so the parsed tree that one test sees reused must outlive a single object. Snapshot
 * and SetValue are the read and the write that the tests combine, and HiveText gives the file
 * content they expect. Dropping to another user, limiting the file size and waiting for the lock
 * happen in a child process, which leaves the test process as it was.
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

#include "RegistryTestSupport.h"
#include "platform/registry/RegFile.h"

namespace fs = std::filesystem;
using namespace platform::registry;
using namespace registry_testing;

namespace {

class HiveFileTest : public testing::Test {
  protected:
    fs::path file() const { return directory_.path() / "system.reg"; }
    HiveFile hive() const { return HiveFile(file(), std::string(Machine)); }

    // The tree as the hive file gives it now, as text.
    std::string Snapshot() const {
        std::string text;
        hive().Inspect([&text](const Key& root) { text = WriteRegFile(root, Machine); });
        return text;
    }

    HiveFile::Outcome SetValue(std::string_view path, std::string_view name,
                               std::string_view text) {
        // The callback's result tells Modify whether the tree changed: setting an equal value
        // again ends as Unchanged, not Written. Missing keys on the path are created on the way.
        return hive().Modify([&](Key& root) {
            return WalkPath(root, path, PathWalk::CreateMissing)->SetValue(name, Text(text));
        });
    }

    // The messages of the errors that a read and a change of the hive raise.
    std::vector<std::string> ErrorsOfReadAndChange() {
        std::vector<std::string> messages;
        const std::function<void()> uses[] = {[this] { Snapshot(); },
                                              [this] { SetValue("A", "y", "1"); }};
        for (const auto& use : uses) {
            try {
                use();
                // Stands in for the message when nothing is thrown. The list so keeps its two
                // entries, the read first, and the caller's comparison fails instead of passing
                // over a missing error.
                messages.push_back("no error");
            } catch (const platform::ERegistryException& error) {
                messages.push_back(error.what());
            }
        }
        return messages;
    }

    TempDirectory directory_;
};

// The exact bytes expected once key A holds only x. The value goes in unescaped, so it must
// contain no quote or backslash.
std::string HiveText(std::string_view value) {
    return CrLf(
        {"REGEDIT4", "", "[HKEY_LOCAL_MACHINE\\A]", "\"x\"=\"" + std::string(value) + "\""});
}

TEST_F(HiveFileTest, MissingFileIsAnEmptyHiveThatOnlyAChangeCreates) {
    EXPECT_EQ(Snapshot(), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]"}));
    EXPECT_EQ(hive().Modify([](Key& root) { return root.RemoveValue("x"); }),
              HiveFile::Outcome::Unchanged);
    EXPECT_FALSE(fs::exists(file()));

    EXPECT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Written);
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));
    // Key and value names are compared without case, so a and X find the existing A and x, with
    // equal data.
    EXPECT_EQ(SetValue("a", "X", "1"), HiveFile::Outcome::Unchanged);
}

TEST_F(HiveFileTest, SeesChangesMadeBehindItsBack) {
    EXPECT_EQ(SetValue("A", "x", "1"), HiveFile::Outcome::Written);

    // The rename puts another inode at the path; the write after it changes the size, and the
    // removal brings back the empty hive.
    WriteBytes(directory_.path() / "other", HiveText("2"));
    fs::rename(directory_.path() / "other", file());
    EXPECT_EQ(Snapshot(), HiveText("2"));

    WriteBytes(file(), HiveText("three"));
    EXPECT_EQ(Snapshot(), HiveText("three"));

    fs::remove(file());
    EXPECT_EQ(Snapshot(), CrLf({"REGEDIT4", "", "[HKEY_LOCAL_MACHINE]"}));
}

// The parsed tree is reused as long as device, inode, size and modification time stay: an edit
// in place that keeps all four goes unseen until the time moves.
TEST_F(HiveFileTest, ReusesTheParsedTreeWhileTheFileIsTheSame) {
    WriteBytes(file(), HiveText("1"));
    EXPECT_EQ(Snapshot(), HiveText("1"));
    struct stat before {};
    ASSERT_EQ(stat(file().c_str(), &before), 0);

    // The text is as long as the one before, so only the modification time could betray the edit,
    // and that is put back next.
    WriteBytes(file(), HiveText("2"));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    EXPECT_EQ(Snapshot(), HiveText("1"));

    // Flipping the lowest bit moves the time by one nanosecond and keeps it in range, where adding
    // one to 999999999 would give a value that utimensat rejects.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec, before.st_mtim.tv_nsec ^ 1}};
    ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), later, 0), 0);
    EXPECT_EQ(Snapshot(), HiveText("2"));
}

TEST_F(HiveFileTest, UnparsableFileIsReportedAndNeverOverwritten) {
    const std::string broken = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=oops\r\n";
    WriteBytes(file(), broken);
    // The bad value stands on the third line, and the message has to begin with the file and that
    // line.
    const std::string where = file().string() + ":3: ";
    for (const std::string& message : ErrorsOfReadAndChange())
        EXPECT_EQ(message.substr(0, where.size()), where) << message;
    EXPECT_EQ(ReadBytes(file()), broken);
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));

    WriteBytes(file(), HiveText("fixed"));
    EXPECT_EQ(SetValue("A", "y", "1"), HiveFile::Outcome::Written);
}

struct UnreadableFile {
    const char* name;
    void (*make)(const fs::path& file);
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const UnreadableFile& kind) {
    return out << kind.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in testing::Test a second
// time beside HiveFileTest.
class UnreadableHive : public HiveFileTest, public testing::WithParamInterface<UnreadableFile> {};

TEST_P(UnreadableHive, IsAClearErrorAndNothingIsWritten) {
    GetParam().make(file());
    const std::set<std::string> before = Listing(directory_.path());
    const std::string expected = file().string() + ": cannot read the registry file: ";
    for (const std::string& message : ErrorsOfReadAndChange()) {
        EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
    std::set<std::string> after = Listing(directory_.path());
    // The attempted change may leave its lock file. Anything else that is new, such as a temporary
    // file, fails the comparison.
    after.erase("system.reg.lock");
    EXPECT_EQ(after, before);
}

// Opening a FIFO for reading normally blocks until a writer comes, so that row also shows that the
// hive reports an error instead of hanging.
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
                                       // 300u << 20 is 314572800 bytes, or 300 MiB, reached by
                                       // resizing so that the test need not write them.
                                       fs::resize_file(file, 300u << 20);
                                   },
                                   "larger than"}),
    [](const testing::TestParamInfo<UnreadableFile>& info) {
        return std::string(info.param.name);
    });

// Root reads any file, so the test drops to an ordinary user where it runs as root.
TEST_F(HiveFileTest, FileWithoutReadPermissionIsAClearError) {
    WriteBytes(file(), HiveText("1"));
    fs::permissions(file(), fs::perms::none);
    // The unprivileged child must be able to enter the directory and create files there, so that
    // only the hive's own permissions stand in its way.
    fs::permissions(directory_.path(), fs::perms::all);
    const int status = ExitStatusOfChild([this] {
        constexpr uid_t Nobody = 65534;
        // The group goes first, since after setuid the process no longer has the right to change
        // it. Status 2 marks a failed drop, 1 a wrong message.
        if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            return 2;
        for (const std::string& message : ErrorsOfReadAndChange()) {
            if (message.find("Permission denied") == std::string::npos)
                return 1;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    fs::permissions(file(), fs::perms::owner_read);
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
}

TEST_F(HiveFileTest, ReadOnlyHiveIsNeverWritten) {
    WriteBytes(file(), HiveText("1"));
    // Replacing a file by rename needs write permission on the directory only, which is still
    // there, so the refusal has to come from the hive's own permissions.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(hive().IsWritable());
    EXPECT_EQ(SetValue("A", "x", "2"), HiveFile::Outcome::Failed);
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
    EXPECT_EQ(Snapshot(), HiveText("1"));
}

TEST_F(HiveFileTest, HiveInAMissingDirectoryCannotBeWritten) {
    HiveFile lost(directory_.path() / "missing" / "system.reg", std::string(Machine));
    EXPECT_FALSE(lost.IsWritable());
    EXPECT_EQ(lost.Modify([](Key& root) { return root.SetValue("x", Text("1")); }),
              HiveFile::Outcome::Failed);
}

TEST_F(HiveFileTest, ReplacementKeepsPermissionsAndClearsALeftOverTemporaryFile) {
    WriteBytes(file(), HiveText("1"));
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    WriteBytes(directory_.path() / "system.reg.tmp", "left by a writer that died");
    EXPECT_EQ(SetValue("A", "x", "2"), HiveFile::Outcome::Written);
    EXPECT_EQ(ReadBytes(file()), HiveText("2"));
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));
}

TEST_F(HiveFileTest, WriterWaitsForTheLockBesideTheHive) {
    WriteBytes(file(), HiveText("1"));
    const int lock = open((file().native() + ".lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The inherited descriptor shares the parent's lock; only the parent's may hold it.
        close(lock);
        // _exit skips destructors and exit handlers, so the child does not tear down the fixture
        // that the parent still uses.
        _exit(SetValue("A", "x", "2") == HiveFile::Outcome::Written ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the writer did not wait for the lock";
    EXPECT_EQ(ReadBytes(file()), HiveText("1"));
    // The child has closed its copy, so this is the last descriptor that holds the lock, and
    // closing it lets the writer go on.
    close(lock);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Snapshot(), HiveText("2"));
}

// A file size limit stands in for a full disk: the write of the temporary file fails halfway.
TEST_F(HiveFileTest, FullDiskLeavesTheOldHiveAndNoTemporaryFile) {
    EXPECT_EQ(SetValue("A", "x", std::string(64 * 1024, 'o')), HiveFile::Outcome::Written);
    const std::string before = ReadBytes(file());
    const int status = ExitStatusOfChild([this, &before] {
        // Passing the limit raises SIGXFSZ, which would end the child; with the signal ignored,
        // the write fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        // 16384 bytes cut off a text of more than 65536. An ordinary user cannot raise a lowered
        // hard limit again, so only the child takes it on.
        const rlimit limit{16 * 1024, 16 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool failed =
            SetValue("A", "x", std::string(64 * 1024, 'n')) == HiveFile::Outcome::Failed;
        // The change made to the tree in memory went with the failed write.
        return failed && Snapshot() == WriteRegFile(ReadRegFile(before, Machine, ""), Machine) ? 0
                                                                                               : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadBytes(file()), before);
    EXPECT_EQ(Listing(directory_.path()), (std::set<std::string>{"system.reg", "system.reg.lock"}));
    // The parent has no such limit; its write shows that the failed one left nothing behind that
    // blocks the next.
    EXPECT_EQ(SetValue("A", "x", "after"), HiveFile::Outcome::Written);
    EXPECT_EQ(ReadBytes(file()), HiveText("after"));
}

} // namespace

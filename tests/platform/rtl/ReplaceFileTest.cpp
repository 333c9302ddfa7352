#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/rtl/FileServices.h"
#include "platform/rtl/ReplacingWriter.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using platform::faArchive;
using platform::faHidden;
using platform::faReadOnly;
using platform::faSysFile;
using platform::FileWriteError;
using platform::IfMissing;
using testing_support::ReadHostFile;

const std::vector<std::uint8_t> NewBytes = {'n', 'e', 'w'};

// C:\WINDOWS\Logow.sys, 100 bytes of 'o', mode 0640.
class ReplaceFileTest : public MachineTest {
  protected:
    void SetUp() override {
        target_ = machine.makeFile("WINDOWS/Logow.sys", 100, 'o');
        fs::permissions(target_, static_cast<fs::perms>(0640));
    }

    // The reason of the refusal, with the target as it was and no temporary file left.
    std::string Refusal(const std::string& windowsPath, platform::ReplaceOptions options = {}) {
        try {
            platform::ReplaceFile(windowsPath, NewBytes, options);
        } catch (const FileWriteError& error) {
            EXPECT_EQ(std::string(error.what()),
                      windowsPath + ": cannot write it: " + error.reason());
            EXPECT_EQ(TemporaryCopies(HostC("WINDOWS")), std::vector<std::string>{});
            return error.reason();
        }
        return "written";
    }

    fs::path target_;
};

TEST_F(ReplaceFileTest, ReplacesTheDataAndKeepsTheModeAndTheAttributes) {
    SetDosAttrib(target_, "0x6");
    fs::permissions(target_, static_cast<fs::perms>(0440));

    platform::ReplaceFile("c:\\windows\\LOGOW.SYS", NewBytes);

    EXPECT_EQ(ReadHostFile(target_), "new");
    EXPECT_EQ(PermissionBits(target_), 0440u);
    EXPECT_EQ(platform::FileGetAttr("C:\\WINDOWS\\Logow.sys"),
              faArchive | faReadOnly | faHidden | faSysFile);
    EXPECT_EQ(TemporaryCopies(HostC("WINDOWS")), std::vector<std::string>{});
}

TEST_F(ReplaceFileTest, ALinkOnTheDriveIsKeptAndTheFileItPointsAtReplaced) {
    const fs::path real = machine.makeFile("Real/Logow.bin", 10, 'R');
    fs::remove(target_);
    MakeSymlink("../Real/Logow.bin", target_);

    platform::ReplaceFile("C:\\WINDOWS\\Logow.sys", NewBytes);

    ASSERT_TRUE(fs::is_symlink(target_));
    EXPECT_EQ(fs::read_symlink(target_), "../Real/Logow.bin");
    EXPECT_EQ(ReadHostFile(real), "new");
}

TEST_F(ReplaceFileTest, AMissingFileIsCreatedOnlyWhereTheCallerAllows) {
    EXPECT_EQ(Refusal("C:\\WINDOWS\\Logos.sys"), "No such file or directory");
    EXPECT_FALSE(fs::exists(HostC("WINDOWS/Logos.sys")));

    platform::ReplaceFile("C:\\WINDOWS\\Logos.sys", NewBytes, {.ifMissing = IfMissing::Create});

    EXPECT_EQ(ReadHostFile(HostC("WINDOWS/Logos.sys")), "new");
    EXPECT_EQ(PermissionBits(HostC("WINDOWS/Logos.sys")), 0666 & ~CurrentUmask());
}

// Each row puts something that is no regular file of the drive in the target's place; the
// writer refuses it with a reason, and nothing is written anywhere.
struct OddTarget {
    const char* label;
    // Makes the odd thing at the host path; false when the host cannot (the row is skipped).
    bool (*make)(const testing_support::TempMachine& machine, const fs::path& place);
    const char* reason;
};

void PrintTo(const OddTarget& row, std::ostream* out) {
    *out << row.label;
}

class ReplaceRefusalTest : public ReplaceFileTest,
                           public ::testing::WithParamInterface<OddTarget> {};

TEST_P(ReplaceRefusalTest, RefusesAndWritesNothing) {
    const OddTarget& row = GetParam();
    const fs::path place = HostC("WINDOWS/Odd.sys");
    if (!row.make(machine, place))
        GTEST_SKIP() << "the host cannot make " << row.label;
    struct stat before {};
    ASSERT_EQ(stat(place.c_str(), &before), 0);

    EXPECT_EQ(Refusal("C:\\WINDOWS\\Odd.sys"), row.reason);

    struct stat after {};
    ASSERT_EQ(stat(place.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

bool MakeFifo(const testing_support::TempMachine&, const fs::path& place) {
    return mkfifo(place.c_str(), 0600) == 0;
}
bool MakeDevice(const testing_support::TempMachine&, const fs::path& place) {
    return mknod(place.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}
bool MakeDirectory(const testing_support::TempMachine&, const fs::path& place) {
    return fs::create_directory(place);
}
bool LinkToAHostFile(const testing_support::TempMachine& machine, const fs::path& place) {
    const fs::path notes = machine.prefix() / "notes.txt";
    std::ofstream(notes) << "notes";
    MakeSymlink(notes, place);
    return true;
}
bool LinkToADevice(const testing_support::TempMachine&, const fs::path& place) {
    MakeSymlink("/dev/null", place);
    return true;
}

INSTANTIATE_TEST_SUITE_P(Table, ReplaceRefusalTest,
                         ::testing::Values(OddTarget{"fifo", MakeFifo, "not a regular file"},
                                           OddTarget{"device_node", MakeDevice,
                                                     "not a regular file"},
                                           OddTarget{"directory", MakeDirectory, "Is a directory"},
                                           OddTarget{"link_off_the_drive", LinkToAHostFile,
                                                     "a link that leads off drive C:"},
                                           OddTarget{"link_to_a_device", LinkToADevice,
                                                     "a link that leads off drive C:"}));

TEST_F(ReplaceFileTest, AnUnmappedDriveOrMissingDirectoryIsRefused) {
    EXPECT_EQ(Refusal("Q:\\Logow.sys", {.ifMissing = IfMissing::Create}),
              "not on the machine's drives");
    EXPECT_EQ(Refusal("C:\\NoSuchDir\\Logow.sys", {.ifMissing = IfMissing::Create}),
              "No such file or directory");
}

TEST_F(ReplaceFileTest, AHostFileIsReplacedWhereverItsLinkLeads) {
    const fs::path notes = machine.prefix() / "notes.txt";
    std::ofstream(notes) << "notes";
    fs::permissions(notes, static_cast<fs::perms>(0604));
    const fs::path link = HostC("notes-link");
    MakeSymlink(notes, link);

    platform::ReplaceHostFile(link, NewBytes);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadHostFile(notes), "new");
    EXPECT_EQ(PermissionBits(notes), 0604u);
}

TEST_F(ReplaceFileTest, AHostFifoIsRefusedAndAMissingFileCreated) {
    const fs::path fifo = machine.prefix() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(platform::ReplaceHostFile(fifo, NewBytes), FileWriteError);
    EXPECT_THROW(
        platform::ReplaceHostFile(machine.prefix() / "absent", NewBytes, IfMissing::Refuse),
        FileWriteError);
    EXPECT_FALSE(fs::exists(machine.prefix() / "absent"));

    platform::ReplaceHostFile(machine.prefix() / "absent", NewBytes);

    EXPECT_EQ(ReadHostFile(machine.prefix() / "absent"), "new");
}

// The host files beside the drives that a host file's writer makes and removes: each row puts
// something at "place" under the prefix, and the call either leaves what the row expects or
// refuses with the system's reason, naming the path.
struct HostPlaceCase {
    const char* label;
    std::function<void(const fs::path& place)> prepare;
    std::function<void(const fs::path& place)> act;
    const char* refusal; // nullptr: done
    std::function<bool(const fs::path& place)> after;
};

const HostPlaceCase HostPlaceCases[] = {
    {"DirectoriesAreMadeWithTheirParents", [](const fs::path&) {},
     [](const fs::path& place) { platform::MakeHostDirectories(place / "a" / "b"); }, nullptr,
     [](const fs::path& place) { return fs::is_directory(place / "a" / "b"); }},
    {"AnExistingDirectoryIsNoFailure", [](const fs::path& place) { fs::create_directories(place); },
     [](const fs::path& place) { platform::MakeHostDirectories(place); }, nullptr,
     [](const fs::path& place) { return fs::is_directory(place); }},
    {"ADirectoryUnderAFileIsRefused", [](const fs::path& place) { std::ofstream(place) << "x"; },
     [](const fs::path& place) { platform::MakeHostDirectories(place / "a"); }, "Not a directory",
     [](const fs::path& place) { return fs::is_regular_file(place); }},
    {"AFileIsRemoved", [](const fs::path& place) { std::ofstream(place) << "x"; },
     [](const fs::path& place) { platform::RemoveHostFile(place); }, nullptr,
     [](const fs::path& place) { return !fs::exists(fs::symlink_status(place)); }},
    {"AMissingFileIsNoFailure", [](const fs::path&) {},
     [](const fs::path& place) { platform::RemoveHostFile(place); }, nullptr,
     [](const fs::path& place) { return !fs::exists(fs::symlink_status(place)); }},
    {"ALinkIsRemovedAndWhatItPointsAtKept",
     [](const fs::path& place) {
         std::ofstream(place.string() + ".target") << "x";
         MakeSymlink(place.string() + ".target", place);
     },
     [](const fs::path& place) { platform::RemoveHostFile(place); }, nullptr,
     [](const fs::path& place) {
         return !fs::exists(fs::symlink_status(place)) &&
                fs::is_regular_file(place.string() + ".target");
     }},
    {"ADirectoryIsNotRemoved", [](const fs::path& place) { fs::create_directories(place); },
     [](const fs::path& place) { platform::RemoveHostFile(place); }, "Is a directory",
     [](const fs::path& place) { return fs::is_directory(place); }},
};

class HostPlaceTest : public MachineTest, public ::testing::WithParamInterface<HostPlaceCase> {};

TEST_P(HostPlaceTest, LeavesWhatTheRowExpects) {
    const fs::path place = machine.prefix() / "place";
    GetParam().prepare(place);
    if (GetParam().refusal) {
        try {
            GetParam().act(place);
            ADD_FAILURE() << "no refusal";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.reason(), GetParam().refusal);
            EXPECT_TRUE(error.path().starts_with(place.string())) << error.path();
        }
    } else {
        GetParam().act(place);
    }
    EXPECT_TRUE(GetParam().after(place));
}

INSTANTIATE_TEST_SUITE_P(Table, HostPlaceTest, ::testing::ValuesIn(HostPlaceCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A relative host path is taken from the working directory, also for a file not there yet.
TEST_F(ReplaceFileTest, ARelativeHostPathIsCreatedInTheWorkingDirectory) {
    const fs::path working = fs::current_path();
    fs::current_path(machine.prefix());
    platform::ReplaceHostFile("relative.gif", NewBytes);
    fs::current_path(working);

    EXPECT_EQ(ReadHostFile(machine.prefix() / "relative.gif"), "new");
}

// An ordinary user keeps what may be kept of a file's owner and group: the group when it is one of
// the user's, else neither; the save itself never fails for it.
struct Ownership {
    const char* label;
    bool userInTheGroup;
};

void PrintTo(const Ownership& row, std::ostream* out) {
    *out << row.label;
}

class ReplaceOwnerTest : public ::testing::TestWithParam<Ownership> {};

TEST_P(ReplaceOwnerTest, AnOrdinaryUserKeepsWhatMayBeKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up a file that another user owns";
    constexpr uid_t User = 65534;
    constexpr gid_t UserGroup = 65534;
    constexpr gid_t FileGroup = 100;
    char pattern[] = "/tmp/zorvelin-owner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path directory = pattern;
    const fs::path file = directory / "system.reg";
    std::ofstream(file) << "old";
    ASSERT_EQ(chown(file.c_str(), 0, FileGroup), 0);
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);

    const bool inGroup = GetParam().userInTheGroup;
    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        const gid_t groups[] = {FileGroup};
        if (setgroups(inGroup ? 1 : 0, groups) != 0 || setgid(UserGroup) != 0 || setuid(User) != 0)
            return "skip: cannot become an ordinary user";
        platform::ReplaceHostFile(file, NewBytes);
        return "";
    });
    struct stat status {};
    const bool written = stat(file.c_str(), &status) == 0 && ReadHostFile(file) == "new";
    fs::remove_all(directory);

    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
    EXPECT_TRUE(written);
    EXPECT_EQ(status.st_uid, User);
    EXPECT_EQ(status.st_gid, inGroup ? FileGroup : UserGroup);
    EXPECT_EQ(status.st_mode & 07777, 0664u);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplaceOwnerTest,
                         ::testing::Values(Ownership{"group_of_the_user", true},
                                           Ownership{"group_the_user_is_not_in", false}));

} // namespace

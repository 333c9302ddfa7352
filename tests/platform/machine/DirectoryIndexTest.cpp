#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/machine/Paths.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;

timespec ModificationTime(const fs::path& directory) {
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0)
        throw std::runtime_error("stat " + directory.string());
    return status.st_mtim;
}

void SetModificationTime(const fs::path& directory, timespec time) {
    const timespec times[2] = {time, time};
    if (utimensat(AT_FDCWD, directory.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat " + directory.string());
}

void Touch(const fs::path& file) {
    if (std::FILE* created = std::fopen(file.c_str(), "w"))
        std::fclose(created);
}

// A time well behind the clock, as a directory has that nobody has changed for a while.
timespec AnHourAgo() {
    return {std::time(nullptr) - 3600, 123456789};
}

// A time the clock has not reached yet, as a directory on a host whose clock runs ahead has.
timespec InAnHour() {
    return {std::time(nullptr) + 3600, 123456789};
}

// C:\Dir is resolved through its index once its time lies back: these tests check that the
// index follows every change of the directory, and that the rules of the lookup hold with it.
class DirectoryIndexTest : public MachineTest {
  protected:
    void SetUp() override {
        dir = machine.makeDir("Dir");
        machine.makeFile("Dir/other.txt", 1);
        SetModificationTime(dir, AnHourAgo());
    }

    fs::path dir;
};

struct DirectoryChange {
    const char* label;
    const char* before; // an entry made before the first lookup, or nullptr
    std::function<void(const fs::path& directory)> change;
    const char* expected; // the name that C:\Dir\abc resolves to afterwards
};

void PrintTo(const DirectoryChange& row, std::ostream* out) {
    *out << row.label;
}

class DirectoryChangeTest : public DirectoryIndexTest,
                            public ::testing::WithParamInterface<DirectoryChange> {};

TEST_P(DirectoryChangeTest, IsSeenAtTheNextLookup) {
    const DirectoryChange& row = GetParam();
    if (row.before) {
        machine.makeFile(std::string("Dir/") + row.before, 1);
        SetModificationTime(dir, AnHourAgo());
    }
    ASSERT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / (row.before ? row.before : "abc"));

    row.change(dir);

    EXPECT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / row.expected);
    EXPECT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / row.expected) << "asked again";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirectoryChangeTest,
    ::testing::Values(
        DirectoryChange{"added", nullptr, [](const fs::path& d) { Touch(d / "ABC"); }, "ABC"},
        DirectoryChange{"removed", "ABC", [](const fs::path& d) { fs::remove(d / "ABC"); }, "abc"},
        DirectoryChange{"renamed", "ABC",
                        [](const fs::path& d) { fs::rename(d / "ABC", d / "aBC"); }, "aBC"},
        DirectoryChange{"added_before_the_first_of_its_case", "ABC",
                        [](const fs::path& d) {
                            fs::rename(d / "ABC", d / "x");
                            Touch(d / "Abc");
                            fs::rename(d / "x", d / "ABC");
                        },
                        "Abc"}));

class ForgetDirectoryIndexTest : public DirectoryIndexTest,
                                 public ::testing::WithParamInterface<const char*> {};

// A change that leaves the directory's time as it was (made within one step of its clock) is
// seen once the layer's own writer drops the index, by any path that leads to the directory.
TEST_P(ForgetDirectoryIndexTest, ShowsAChangeThatKeptTheDirectorysTime) {
    MakeSymlink("Dir", HostC("Link"));
    const timespec time = ModificationTime(dir);
    ASSERT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / "abc");
    Touch(dir / "ABC");
    SetModificationTime(dir, time);
    ASSERT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / "abc")
        << "the index stands while the directory keeps its time";

    platform::ForgetDirectoryIndex(HostC(GetParam()));

    EXPECT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / "ABC");
}

INSTANTIATE_TEST_SUITE_P(Paths, ForgetDirectoryIndexTest,
                         ::testing::Values("Dir", "Dir/", "Link", "Dir/../Dir"));

TEST_F(DirectoryIndexTest, ADirectoryPutInThePlaceOfAnotherIsReadAfresh) {
    fs::remove(dir / "other.txt");
    const timespec time = AnHourAgo();
    SetModificationTime(dir, time);
    ASSERT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / "abc");
    const fs::path other = machine.makeDir("Other");
    Touch(other / "ABC");
    SetModificationTime(other, time);

    fs::rename(other, dir);

    EXPECT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / "ABC");
}

// A directory whose time is not yet well behind the clock may still change within the same
// step of it, so no index of it is trusted: each name is looked for in the directory itself.
TEST_F(DirectoryIndexTest, ADirectoryWhoseTimeIsNotBehindTheClockIsReadForEveryName) {
    const timespec time = InAnHour();
    SetModificationTime(dir, time);
    ASSERT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / "abc");

    Touch(dir / "ABC");
    SetModificationTime(dir, time);

    EXPECT_EQ(platform::HostPath("C:\\Dir\\abc"), dir / "ABC");
}

TEST_F(DirectoryIndexTest, TheFirstEntryInDirectoryOrderStillWins) {
    for (const char* name : {"readme.txt", "README.TXT", "ReadMe.Txt", "rEADME.tXT"})
        machine.makeFile(std::string("Dir/") + name, 1);
    SetModificationTime(dir, AnHourAgo());
    std::string first;
    for (const std::string& name : HostEntries(dir)) {
        if (first.empty() && name != "other.txt")
            first = name;
    }

    EXPECT_EQ(platform::HostPath("C:\\Dir\\README.txt"), dir / first);
    EXPECT_EQ(platform::HostPath("C:\\Dir\\readme.TXT"), dir / first);
    EXPECT_EQ(platform::HostPath("C:\\Dir\\README.TXT"), dir / "README.TXT") << "exact name";
}

// More directories than the layer keeps indexes of: each is still resolved right, whether its
// index is kept or has been let go for another's.
TEST_F(DirectoryIndexTest, ManyDirectoriesAreEachResolvedRight) {
    constexpr int Count = 20;
    for (int i = 0; i < Count; ++i) {
        machine.makeFile("Many/D" + std::to_string(i) + "/NAME" + std::to_string(i) + ".TXT", 1);
        SetModificationTime(HostC("Many/D" + std::to_string(i)), AnHourAgo());
    }

    for (int pass = 0; pass < 2; ++pass) {
        for (int i = Count - 1; i >= 0; --i) {
            const std::string number = std::to_string(i);
            EXPECT_EQ(platform::HostPath("C:\\many\\d" + number + "\\name" + number + ".txt"),
                      HostC("Many/D" + number + "/NAME" + number + ".TXT"));
            EXPECT_EQ(platform::HostPath("C:\\Many\\D" + number + "\\missing.txt"),
                      HostC("Many/D" + number + "/missing.txt"));
        }
    }
}

// A directory that may be searched but not read gives up its exact names only: without the
// capability to read any directory, root (its owner, with only the search bit) cannot read it
// into an index any more than an ordinary user can.
TEST_F(DirectoryIndexTest, ADirectoryThatCannotBeReadYieldsOnlyExactNames) {
    fs::permissions(dir, static_cast<fs::perms>(0111));
    SetModificationTime(dir, AnHourAgo());
    const ChildOutcome outcome = RunInChild([this]() -> std::string {
        if (!DropFileAccessOverride())
            return "skip: cannot give up the capability to read any directory";
        std::string failures;
        if (platform::HostPath("C:\\Dir\\other.txt") != dir / "other.txt")
            failures += "the exact name should resolve; ";
        if (platform::HostPath("C:\\Dir\\OTHER.TXT"))
            failures += "another case needs the directory read; ";
        return failures;
    });

    ASSERT_TRUE(outcome.exitedNormally);
    if (outcome.report.starts_with("skip: "))
        GTEST_SKIP() << outcome.report;
    EXPECT_EQ(outcome.report, "");
}

} // namespace

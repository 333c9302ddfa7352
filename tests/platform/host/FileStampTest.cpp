/*
 * Checks that a file stamp tells a changed file from an untouched one, and a file changed in place
 * from another one put under its name. Each case writes the same five bytes with a fixed
 * modification time, takes a stamp, runs its change and takes a second stamp from the same path.
 * The two are then compared both as whole stamps and through SameFile alone. The changes that
 * write set the modification time themselves, so no result depends on the host's clock or its
 * step.
 */
#include "platform/host/FileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/PlatformTestSupport.h"

namespace {

namespace fs = std::filesystem;

// A failed expectation does not return: the stamp is then made from the zeroed status, and the
// test goes on, already marked as failed.
platform::FileStamp StampOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
    return platform::FileStamp::Of(status);
}

void SetModified(const fs::path& file, long nanoseconds) {
    // The seconds are fixed, so two calls differ only in their argument: 500 and 501 give times
    // one nanosecond apart.
    timespec times[2] = {{1'000'000, nanoseconds}, {1'000'000, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct StampCase {
    // Becomes part of the test's name, so it has to be unique and hold only characters that
    // GoogleTest accepts there.
    const char* name;
    // Runs between the two stamps and must leave a file at the same path, where the second stamp
    // is taken.
    std::function<void(const fs::path& file)> change;
    bool sameStamp;
    bool sameFile;
};

class FileStampTest : public platform_test::MachineTest,
                      public ::testing::WithParamInterface<StampCase> {};

// A stamp tells every change a writer makes from none, and which changes leave the file the
// same one.
TEST_P(FileStampTest, TellsAChangeFromNone) {
    const fs::path file = machine.prefix() / "stamped";
    // The temporary stream is flushed and closed at the end of this statement. Were it still open,
    // its late write would move the time set on the next line.
    std::ofstream(file) << "12345";
    SetModified(file, 500);
    const platform::FileStamp before = StampOf(file);
    GetParam().change(file);
    const platform::FileStamp after = StampOf(file);
    EXPECT_EQ(after == before, GetParam().sameStamp);
    EXPECT_EQ(after.SameFile(before), GetParam().sameFile);
}

INSTANTIATE_TEST_SUITE_P(Changes, FileStampTest,
                         ::testing::Values(StampCase{"None", [](const fs::path&) {}, true, true},
                                           StampCase{"ReadOnly",
                                                     [](const fs::path& file) {
                                                         // New permissions move the inode's change time but
                                                         // neither its size nor its modification time, and
                                                         // the stamp has to stay equal.
                                                         fs::permissions(file,
                                                                         fs::perms::owner_read);
                                                     },
                                                     true, true},
                                           StampCase{"Grown",
                                                     [](const fs::path& file) {
                                                         // The time is put back to what it was, so only the
                                                         // size, now 6 instead of 5, gives this change away.
                                                         std::ofstream(file, std::ios::app) << "6";
                                                         SetModified(file, 500);
                                                     },
                                                     false, true},
                                           StampCase{"SameSizeLater",
                                                     [](const fs::path& file) {
                                                         // Truncates and rewrites the same inode with five
                                                         // bytes again, so only the nanoseconds, 501 after
                                                         // 500, differ.
                                                         std::ofstream(file) << "54321";
                                                         SetModified(file, 501);
                                                     },
                                                     false, true},
                                           StampCase{"ReplacedByRename",
                                                     [](const fs::path& file) {
                                                         // Content, size and time equal those of the old
                                                         // file. The new one is made while the old one still
                                                         // exists, so the two cannot share an inode number.
                                                         const fs::path next =
                                                             file.string() + ".new";
                                                         std::ofstream(next) << "12345";
                                                         SetModified(next, 500);
                                                         fs::rename(next, file);
                                                     },
                                                     false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

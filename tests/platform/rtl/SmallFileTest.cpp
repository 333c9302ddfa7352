#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/rtl/SmallFile.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;
using platform::FileReadError;
using Problem = FileReadError::Problem;

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// C:\LOGOS\A.BMP (100 bytes of 'a'), C:\LOGOS\INSIDE.BMP a link to it, and beside them the
// odd files that the reader must refuse without reading: a FIFO, a directory, and links that
// lead off the drive to a host file and to a device.
class SmallFileTest : public MachineTest {
  protected:
    void SetUp() override {
        machine.makeFile("LOGOS/A.BMP", 100, 'a');
        MakeSymlink("A.BMP", HostC("LOGOS/INSIDE.BMP"));
        ASSERT_EQ(mkfifo(HostC("LOGOS/PIPE.BMP").c_str(), 0600), 0);
        machine.makeDir("LOGOS/DIR.BMP");
        const fs::path hostFile = machine.prefix() / "outside.bmp";
        std::ofstream(hostFile) << "outside";
        MakeSymlink(hostFile, HostC("LOGOS/OUTSIDE.BMP"));
        MakeSymlink("/dev/zero", HostC("LOGOS/ZERO.BMP"));
    }
};

TEST_F(SmallFileTest, ReadsARegularFileWholeUpToTheCap) {
    EXPECT_EQ(Text(platform::ReadSmallFile("c:\\logos\\a.bmp", 100)), std::string(100, 'a'));
    EXPECT_EQ(Text(platform::ReadSmallHostFile(HostC("LOGOS/A.BMP"), 1000)), std::string(100, 'a'));
}

TEST_F(SmallFileTest, FollowsALinkThatStaysOnTheDrive) {
    EXPECT_EQ(Text(platform::ReadSmallFile("C:\\LOGOS\\INSIDE.BMP", 100)), std::string(100, 'a'));
}

TEST_F(SmallFileTest, AHostFileMayBeReachedThroughAnyLink) {
    EXPECT_EQ(Text(platform::ReadSmallHostFile(HostC("LOGOS/OUTSIDE.BMP"), 100)), "outside");
}

// Every row is refused at once: a reader that waited on the FIFO or read the device would hang
// or fill memory, and the test with it.
struct Refusal {
    const char* label;
    const char* path;
    std::size_t cap;
    Problem problem;
    const char* reason;
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.label;
}

class SmallFileRefusalTest : public SmallFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SmallFileRefusalTest, RefusesWithAReasonThatNamesThePath) {
    const Refusal& row = GetParam();
    try {
        platform::ReadSmallFile(row.path, row.cap);
        FAIL() << "read " << row.path;
    } catch (const FileReadError& error) {
        EXPECT_EQ(error.problem(), row.problem);
        EXPECT_EQ(std::string(error.what()), std::string(row.path) + ": " + row.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SmallFileRefusalTest,
    ::testing::Values(
        Refusal{"fifo", "C:\\LOGOS\\PIPE.BMP", 1000, Problem::NotRegular, "not a regular file"},
        Refusal{"directory", "C:\\LOGOS\\DIR.BMP", 1000, Problem::System, "Is a directory"},
        Refusal{"over_the_cap", "C:\\LOGOS\\A.BMP", 99, Problem::TooLarge, "larger than 99 bytes"},
        Refusal{"link_off_the_drive", "C:\\LOGOS\\OUTSIDE.BMP", 1000, Problem::OffDrive,
                "a link that leads off drive C:"},
        Refusal{"device_through_a_link", "C:\\LOGOS\\ZERO.BMP", 1000, Problem::OffDrive,
                "a link that leads off drive C:"},
        Refusal{"missing", "C:\\LOGOS\\NONE.BMP", 1000, Problem::System,
                "No such file or directory"},
        Refusal{"missing_directory", "C:\\NOSUCH\\X.BMP", 1000, Problem::System,
                "No such file or directory"},
        Refusal{"unmapped_drive", "Q:\\X.BMP", 1000, Problem::NotOnDrives,
                "not on the machine's drives"},
        Refusal{"device_on_its_drive", "Z:\\dev\\zero", 1000, Problem::NotRegular,
                "not a regular file"},
        // Its status says 0 bytes, and reading it gives far more than 16: a file that grows
        // while it is read is refused, never cut short.
        Refusal{"longer_than_measured", "Z:\\proc\\self\\status", 16, Problem::TooLarge,
                "larger than 16 bytes"}));

TEST_F(SmallFileTest, AHostDeviceOrFifoIsNotARegularFile) {
    for (const fs::path& odd : {fs::path("/dev/zero"), HostC("LOGOS/PIPE.BMP")}) {
        try {
            platform::ReadSmallHostFile(odd, 1000);
            ADD_FAILURE() << "read " << odd;
        } catch (const FileReadError& error) {
            EXPECT_EQ(error.problem(), Problem::NotRegular) << odd;
            EXPECT_EQ(error.path(), odd.string());
        }
    }
}

} // namespace

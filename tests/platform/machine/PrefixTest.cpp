/*
 * Checks how the machine layer chooses its prefix directory from the environment, sets up default
 * drives in it, and turns DOS paths into host paths through the links in dosdevices. The layer
 * keeps what it has read, so a test first sets the environment or the links, then calls
 * ResetMachine, and then asks MachinePrefix or a path function. Results are compared with the file
 * system itself, not just with what the layer reports. Two table-driven suites cover the order of
 * the environment variables and the ways a drive can be left unmapped.
 */
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/machine/Paths.h"
#include "platform/machine/Prefix.h"
#include "platform/rtl/FileServices.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;

class PrefixTest : public MachineTest {
  protected:
    // Points the layer at a prefix inside this test's temporary directory.
    fs::path UsePrefix(const std::string& relative) {
        // The directory is not created here: a test that needs an existing prefix makes it itself
        // before the layer first asks for it.
        const fs::path prefix = machine.prefix() / relative;
        environment_.emplace("ZORVELIN_PREFIX", prefix.c_str());
        // The variable must be set before the reset, or a prefix read earlier would stay in force.
        platform::ResetMachine();
        return prefix;
    }

    // A member rather than a local of UsePrefix, so the variable stays set until the test ends.
    std::optional<ScopedEnvironment> environment_;
};

TEST_F(PrefixTest, AFreshPrefixIsPrivateAndHasTheDefaultDrives) {
    const fs::path prefix = UsePrefix("new/machine");
    // Whatever else the umask lets through, the prefix stays private.
    const mode_t savedUmask = umask(0);
    // This call creates the directories, so it has to run while the umask is 0. Under a umask of
    // 077 a directory made with mode 0777 would also end up as 0700 and hide the mistake.
    const fs::path made = platform::MachinePrefix();
    umask(savedUmask);

    EXPECT_EQ(made, prefix);
    EXPECT_EQ(PermissionBits(prefix), 0700u);
    // The link is relative: seen from dosdevices, ../drive_c is the sibling directory, wherever
    // the prefix lies.
    EXPECT_EQ(fs::read_symlink(prefix / "dosdevices" / "c:"), "../drive_c");
    EXPECT_EQ(fs::read_symlink(prefix / "dosdevices" / "z:"), "/");
    EXPECT_TRUE(fs::is_directory(prefix / "drive_c"));
    EXPECT_TRUE(fs::is_empty(prefix / "drive_c"));
    EXPECT_TRUE(platform::DirectoryExists("C:\\"));
    EXPECT_TRUE(platform::DirectoryExists("Z:\\"));
}

TEST_F(PrefixTest, AnExistingPrefixKeepsTheUsersMappings) {
    const fs::path prefix = machine.prefix() / "mine";
    const fs::path windows98 = machine.prefix() / "win98";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(windows98);
    MakeSymlink(windows98, prefix / "dosdevices" / "c:");
    UsePrefix("mine");

    // Called for its effect on the directory; the returned path does not matter here.
    platform::MachinePrefix();

    EXPECT_EQ(fs::read_symlink(prefix / "dosdevices" / "c:"), windows98);
    // symlink_status looks at the link itself, so even a z: that points nowhere would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix / "dosdevices" / "z:")));
    EXPECT_FALSE(fs::exists(prefix / "drive_c"));
    // LOGO.SYS does not exist; HostPath still names where it would be, below the directory the
    // link leads to.
    EXPECT_EQ(platform::HostPath("C:\\LOGO.SYS"), fs::canonical(windows98) / "LOGO.SYS");
    EXPECT_FALSE(platform::HostPath("Z:\\"));
}

TEST_F(PrefixTest, AnExistingPrefixWithoutDriveMappingsGetsTheDefaults) {
    const fs::path prefix = machine.prefix() / "bare";
    fs::create_directories(prefix);
    // Owner all (0700) plus group read (0040) gives the 0740 expected at the end.
    fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_read);
    UsePrefix("bare");

    platform::MachinePrefix();

    EXPECT_EQ(fs::read_symlink(prefix / "dosdevices" / "c:"), "../drive_c");
    EXPECT_TRUE(fs::is_directory(prefix / "drive_c"));
    // The user's own directory keeps its permissions.
    EXPECT_EQ(PermissionBits(prefix), 0740u);
}

TEST_F(PrefixTest, ResetMachineForgetsPrefixDrivesAndCurrentDirectory) {
    const ScopedWorkingDirectory working(machine.prefix());
    const fs::path first = platform::MachinePrefix();
    fs::create_directories(machine.driveC() / "Work");
    ASSERT_TRUE(platform::SetCurrentDir("C:\\Work"));
    const fs::path second = machine.prefix() / "second";
    // Set without a reset, so the next check still has to see the first prefix.
    ScopedEnvironment environment("ZORVELIN_PREFIX", second.c_str());

    EXPECT_EQ(platform::MachinePrefix(), first) << "the prefix is read once";
    platform::ResetMachine();

    EXPECT_EQ(platform::MachinePrefix(), second);
    EXPECT_EQ(platform::HostPath("C:\\"), fs::canonical(second / "drive_c"));
    // C:\Work is forgotten, and the current directory again follows the process's own working
    // directory, seen through drive Z.
    EXPECT_EQ(platform::GetCurrentDir(), OnDriveZ(fs::canonical(machine.prefix())));
}

// Environment values starting with "/" lie below the test's directory, others are used as they
// are, and nullptr leaves the variable unset.
struct PrefixSource {
    const char* label;
    const char* zorvelinPrefix;
    const char* xdgDataHome;
    const char* home;
    const char* expected; // below the test's directory
};

void PrintTo(const PrefixSource& row, std::ostream* out) {
    *out << row.label;
}

class PrefixSourceTest : public MachineTest, public ::testing::WithParamInterface<PrefixSource> {};

TEST_P(PrefixSourceTest, EnvironmentChoosesThePrefix) {
    const PrefixSource& row = GetParam();
    const auto inTestDirectory = [&](const char* relative) -> std::optional<std::string> {
        if (!relative)
            return std::nullopt;
        const std::string text = relative;
        // The leading slash is cut because joining a path with an absolute one would discard the
        // test directory: "/p" becomes <test directory>/p, while "" and "data" pass through
        // unchanged.
        return text.empty() || text.front() != '/' ? text
                                                   : (machine.prefix() / text.substr(1)).string();
    };
    const std::optional<std::string> prefix = inTestDirectory(row.zorvelinPrefix);
    const std::optional<std::string> dataHome = inTestDirectory(row.xdgDataHome);
    const std::optional<std::string> home = inTestDirectory(row.home);
    // Every row sets or clears all three variables, so the values of the user running the tests
    // cannot decide the result.
    ScopedEnvironment zorvelin("ZORVELIN_PREFIX", prefix ? prefix->c_str() : nullptr);
    ScopedEnvironment xdg("XDG_DATA_HOME", dataHome ? dataHome->c_str() : nullptr);
    ScopedEnvironment user("HOME", home ? home->c_str() : nullptr);
    platform::ResetMachine();

    EXPECT_EQ(platform::MachinePrefix(), machine.prefix() / row.expected);
    EXPECT_TRUE(fs::is_symlink(machine.prefix() / row.expected / "dosdevices" / "c:"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrefixSourceTest,
    ::testing::Values(
        PrefixSource{"zorvelin_prefix_first", "/p", "/data", "/home", "p"},
        PrefixSource{"trailing_slash", "/p/", nullptr, "/home", "p"},
        PrefixSource{"xdg_data_home_next", nullptr, "/data", "/home", "data/zorvelin"},
        PrefixSource{"empty_means_unset", "", "/data", "/home", "data/zorvelin"},
        PrefixSource{"home_last", nullptr, nullptr, "/home", "home/.local/share/zorvelin"},
        // The XDG rules ignore a relative data home.
        PrefixSource{"relative_xdg_ignored", nullptr, "data", "/home",
                     "home/.local/share/zorvelin"}));

// How a drive's entry in dosdevices/ can fail to map it. A link to a file maps the drive to the
// disk image it holds.
enum class BrokenMapping { Directory, DanglingLink, Missing };

void PrintTo(BrokenMapping mapping, std::ostream* out) {
    // Indexed by the enumerator's value, so the names must stay in the order of the enum.
    const char* names[] = {"directory", "dangling_link", "missing"};
    *out << names[static_cast<int>(mapping)];
}

class UnmappedDriveTest : public MachineTest,
                          public ::testing::WithParamInterface<BrokenMapping> {};

TEST_P(UnmappedDriveTest, NamesNothingOnTheDrive) {
    const fs::path mapping = machine.prefix() / "dosdevices" / "c:";
    // The fixture has already mapped C:, and the old entry must go before another kind can take
    // its name.
    fs::remove(mapping);
    switch (GetParam()) {
    case BrokenMapping::Directory:
        fs::create_directory(mapping);
        break;
    case BrokenMapping::DanglingLink:
        MakeSymlink(machine.prefix() / "gone", mapping);
        break;
    case BrokenMapping::Missing:
        break;
    }
    machine.makeFile("WINDOWS/Logow.sys", 10);
    // Done after the mapping is replaced, so the lookups below cannot use a drive table read
    // earlier.
    platform::ResetMachine();

    EXPECT_FALSE(platform::HostPath("C:\\"));
    EXPECT_FALSE(platform::HostPath("C:\\WINDOWS\\Logow.sys"));
    EXPECT_FALSE(platform::FileExists("C:\\WINDOWS\\Logow.sys"));
    EXPECT_FALSE(platform::DirectoryExists("C:\\"));
    EXPECT_EQ(platform::FileGetAttr("C:\\WINDOWS"), -1);
}

INSTANTIATE_TEST_SUITE_P(Table, UnmappedDriveTest,
                         ::testing::Values(BrokenMapping::Directory, BrokenMapping::DanglingLink,
                                           BrokenMapping::Missing));

} // namespace

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/InstallationIdentity.h"
#include "platform/machine/Prefix.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;

class InstallationIdentityTest : public MachineTest {
  protected:
    void MapDrive(const char* letter, const fs::path& root) const {
        fs::create_directories(root);
        MakeSymlink(root, machine.prefix() / "dosdevices" / (std::string(letter) + ":"));
        platform::ResetMachine();
    }
};

TEST_F(InstallationIdentityTest, IsTheDrivesRootOnItsFileSystem) {
    const std::optional<Installation> installation = InstallationOf("C:");
    ASSERT_TRUE(installation);
    EXPECT_TRUE(installation->identity.starts_with(HostC().native() + " on "))
        << installation->identity;
    EXPECT_EQ(installation->key.substr(0, 8), "drive_c-");
    EXPECT_EQ(installation->key.size(), 8u + 16u);
    EXPECT_EQ(installation->key.find_first_not_of("0123456789abcdef", 8), std::string::npos);

    platform::ResetMachine();
    const std::optional<Installation> again = InstallationOf("c:\\WINDOWS\\x");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity, installation->identity);
    EXPECT_EQ(again->key, installation->key);
}

// An installation is where the drive leads, not the drive's letter.
TEST_F(InstallationIdentityTest, FollowsTheDirectoryNotTheLetter) {
    const std::string first = InstallationOf("C:")->key;
    MapDrive("d", machine.driveC());
    EXPECT_EQ(InstallationOf("D:\\")->key, first);

    MapDrive("e", machine.prefix() / "mnt" / "win 98!");
    const std::optional<Installation> other = InstallationOf("E:");
    ASSERT_TRUE(other);
    EXPECT_NE(other->key, first);
    EXPECT_TRUE(other->key.starts_with("win_98_-")) << other->key;
}

TEST_F(InstallationIdentityTest, AnUnmappedDriveHasNone) {
    EXPECT_FALSE(InstallationOf("Q:\\Logo.sys"));
    EXPECT_FALSE(InstallationOf("\\\\server\\share\\Logo.sys"));
}

TEST_F(InstallationIdentityTest, TheHostsRootIsNamedPlainly) {
    const std::optional<Installation> root = InstallationOf("Z:");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->identity.starts_with("/ on ")) << root->identity;
    EXPECT_TRUE(root->key.starts_with("root-")) << root->key;
}

} // namespace

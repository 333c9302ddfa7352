#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/InstallationIdentity.h"
#include "platform/Sha256.h"
#include "platform/machine/Prefix.h"
#include "support/PlatformTestSupport.h"

namespace {

using namespace platform_test;

struct DigestCase {
    const char* name;
    std::string text;
    const char* digest;
};

// The test vectors of FIPS 180-4's examples, and the lengths around a block's end.
const DigestCase DigestCases[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"FiftyFive", std::string(55, 'a'),
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"SixtyFour", std::string(64, 'a'),
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"AMillion", std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Each vector is digested in plain C++ and with the processor's SHA instructions, whole and fed
// in pieces of awkward sizes, as a copy feeds it.
enum class Digester { Portable, Processor };

class Sha256Test : public ::testing::TestWithParam<std::tuple<DigestCase, Digester>> {
  protected:
    void SetUp() override {
        if (!platform::Sha256::UseProcessorInstructions(std::get<1>(GetParam()) ==
                                                        Digester::Processor))
            GTEST_SKIP() << "this processor has no SHA instructions";
    }
    void TearDown() override { platform::Sha256::UseProcessorInstructions(true); }
    static std::span<const std::uint8_t> Bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
};

TEST_P(Sha256Test, MatchesTheStandardsDigest) {
    const DigestCase& vector = std::get<0>(GetParam());
    EXPECT_EQ(platform::Sha256Hex(Bytes(vector.text)), vector.digest);
}

TEST_P(Sha256Test, GivesTheSameDigestFedInPieces) {
    const DigestCase& vector = std::get<0>(GetParam());
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{1000}}) {
        platform::Sha256 digest;
        for (std::size_t at = 0; at < vector.text.size(); at += piece)
            digest.Add(Bytes(std::string_view(vector.text).substr(at, piece)));
        EXPECT_EQ(digest.HexDigest(), vector.digest) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Sha256Test,
                         ::testing::Combine(::testing::ValuesIn(DigestCases),
                                            ::testing::Values(Digester::Portable,
                                                              Digester::Processor)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Digester::Portable ? "Portable"
                                                                                   : "Processor");
                         });

class InstallationIdentityTest : public MachineTest {
  protected:
    void MapDrive(const char* letter, const fs::path& root) const {
        fs::create_directories(root);
        MakeSymlink(root, machine.prefix() / "dosdevices" / (std::string(letter) + ":"));
        platform::ResetMachine();
    }
};

TEST_F(InstallationIdentityTest, IsTheDrivesRootOnItsFileSystem) {
    const std::optional<platform::Installation> installation = platform::InstallationOf("C:");
    ASSERT_TRUE(installation);
    EXPECT_TRUE(installation->identity.starts_with(HostC().native() + " on "))
        << installation->identity;
    EXPECT_EQ(installation->key.substr(0, 8), "drive_c-");
    EXPECT_EQ(installation->key.size(), 8u + 16u);
    EXPECT_EQ(installation->key.find_first_not_of("0123456789abcdef", 8), std::string::npos);

    platform::ResetMachine();
    const std::optional<platform::Installation> again = platform::InstallationOf("c:\\WINDOWS\\x");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity, installation->identity);
    EXPECT_EQ(again->key, installation->key);
}

// An installation is where the drive leads, not the drive's letter.
TEST_F(InstallationIdentityTest, FollowsTheDirectoryNotTheLetter) {
    const std::string first = platform::InstallationOf("C:")->key;
    MapDrive("d", machine.driveC());
    EXPECT_EQ(platform::InstallationOf("D:\\")->key, first);

    MapDrive("e", machine.prefix() / "mnt" / "win 98!");
    const std::optional<platform::Installation> other = platform::InstallationOf("E:");
    ASSERT_TRUE(other);
    EXPECT_NE(other->key, first);
    EXPECT_TRUE(other->key.starts_with("win_98_-")) << other->key;
}

TEST_F(InstallationIdentityTest, AnUnmappedDriveHasNone) {
    EXPECT_FALSE(platform::InstallationOf("Q:\\Logo.sys"));
    EXPECT_FALSE(platform::InstallationOf("\\\\server\\share\\Logo.sys"));
}

TEST_F(InstallationIdentityTest, TheHostsRootIsNamedPlainly) {
    const std::optional<platform::Installation> root = platform::InstallationOf("Z:");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->identity.starts_with("/ on ")) << root->identity;
    EXPECT_TRUE(root->key.starts_with("root-")) << root->key;
}

} // namespace

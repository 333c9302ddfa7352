/*
 * Checks SHA-256 digests against known hex values by running each vector through both digest
 * implementations, in one call and in pieces. The choice of implementation is a static switch on
 * the digest class, so the fixture sets it before each test body and puts it back afterwards.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "base/Sha256.h"

namespace {

struct DigestCase {
    const char* name;
    // Its length decides the padding: 55 bytes plus the 9 that padding needs at least fill one
    // 64-byte block exactly, while the 56 bytes of TwoBlocks spill into a second.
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
        if (!base::Sha256::UseProcessorInstructions(std::get<1>(GetParam()) == Digester::Processor))
            GTEST_SKIP() << "this processor has no SHA instructions";
    }
    // Runs even when SetUp skipped, so a portable case does not leave later tests in this process
    // on the portable code.
    void TearDown() override { base::Sha256::UseProcessorInstructions(true); }
    // The span only views the text, so the characters must outlive its use.
    static std::span<const std::uint8_t> Bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
};

TEST_P(Sha256Test, MatchesTheStandardsDigest) {
    const DigestCase& vector = std::get<0>(GetParam());
    EXPECT_EQ(base::Sha256Hex(Bytes(vector.text)), vector.digest);
}

TEST_P(Sha256Test, GivesTheSameDigestFedInPieces) {
    const DigestCase& vector = std::get<0>(GetParam());
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{1000}}) {
        base::Sha256 digest;
        // The last piece may be shorter, as substr stops at the end: 64 bytes in pieces of 63 go
        // in as 63 and 1. An empty text adds nothing, so its digest comes from a fresh object.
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
                             // Each vector occurs once per digester, so the suffix keeps the test
                             // names unique.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Digester::Portable ? "Portable"
                                                                                   : "Processor");
                         });

} // namespace

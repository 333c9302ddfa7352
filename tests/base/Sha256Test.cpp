#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/Sha256.h"

namespace {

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

class Sha256Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Test, MatchesTheStandardsDigest) {
    const std::string& text = GetParam().text;
    EXPECT_EQ(base::Sha256Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
              GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Sha256Test, ::testing::ValuesIn(DigestCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

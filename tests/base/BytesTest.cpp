#include "base/Bytes.h"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

// Bytes whose every position differs, at an offset, so that a field read from the wrong place,
// in the wrong order or with a sign shows.
constexpr std::array<std::uint8_t, 10> Field = {0xEE, 0x01, 0x82, 0x43, 0xF4,
                                                0x05, 0x96, 0x27, 0xB8, 0x09};

TEST(Bytes, LoadsFieldsInTheirOrderAtAnOffset) {
    EXPECT_EQ(base::LoadLe16(Field, 1), 0x8201u);
    EXPECT_EQ(base::LoadLe32(Field, 1), 0xF4438201u);
    EXPECT_EQ(base::LoadBe32(Field, 1), 0x018243F4u);
    EXPECT_EQ(base::LoadBe64(Field, 1), 0x018243F4059627B8u);
}

TEST(Bytes, StoresWhatItLoadsAndNothingBeside) {
    std::array<std::uint8_t, 10> bytes{};
    base::StoreLe32(bytes, 1, 0xF4438201u);
    base::StoreLe16(bytes, 5, 0x9605u);
    EXPECT_EQ(base::LoadLe32(bytes, 1), 0xF4438201u);
    EXPECT_EQ(base::LoadLe16(bytes, 5), 0x9605u);
    EXPECT_EQ(bytes[0], 0u);
    EXPECT_EQ(bytes[7], 0u);
    base::StoreBe32(bytes, 5, 0x059627B8u);
    EXPECT_EQ(base::LoadBe32(bytes, 5), 0x059627B8u);
    EXPECT_EQ(bytes[9], 0u);
}

// The FAT code reads fields in constant expressions too.
static_assert(base::LoadLe16(Field, 8) == 0x09B8);

} // namespace

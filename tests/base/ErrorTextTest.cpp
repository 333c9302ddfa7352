#include "base/ErrorText.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

struct ErrorCase {
    const char* name;
    int error;
    const char* text;   // as messages that start with the reason show it
    const char* reason; // as messages that give it after a colon in the workshop show it
};

class ErrorTextTest : public testing::TestWithParam<ErrorCase> {};

// The words of the C library, which the program's messages have always shown.
TEST_P(ErrorTextTest, GivesTheSystemsWordsInBothForms) {
    EXPECT_EQ(base::ErrorText(GetParam().error), GetParam().text);
    EXPECT_EQ(base::ErrorReason(GetParam().error), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorTextTest,
    testing::Values(ErrorCase{"NoEntry", ENOENT, "No such file or directory",
                              "no such file or directory"},
                    ErrorCase{"IsDirectory", EISDIR, "Is a directory", "is a directory"},
                    ErrorCase{"ReadOnly", EROFS, "Read-only file system", "read-only file system"},
                    ErrorCase{"Access", EACCES, "Permission denied", "permission denied"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

} // namespace

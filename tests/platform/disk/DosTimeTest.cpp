// Directory-entry times: local time in two-second steps, within the years a DOS date can name.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/disk/DosTime.h"

namespace {

using platform::disk::DosTime;
using platform::disk::FromDosTime;
using platform::disk::ToDosTime;

// Moments are built from local calendar fields, with mktime left to decide on daylight saving, so
// the expectations hold in whatever time zone the tests run. They are then packed into DosTime,
// unpacked again, or both.
std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

TEST(DosTimeTest, KeepsLocalTimeInTwoSecondSteps) {
    const DosTime stamp = ToDosTime(Local(2001, 9, 11, 12, 34, 57));
    // 2001 is stored as 21 above the month and day; 57 seconds halve to 28, which reads back as
    // 56.
    EXPECT_EQ(stamp.date, (2001 - 1980) << 9 | 9 << 5 | 11);
    EXPECT_EQ(stamp.time, 12 << 11 | 34 << 5 | 28);
    EXPECT_EQ(FromDosTime(stamp), Local(2001, 9, 11, 12, 34, 56));
}

TEST(DosTimeTest, HoldsTimesWithinTheYearsOfADosDate) {
    // Years outside the range are clamped: 1975 becomes 1 January 1980, and 2200 gets year field
    // 127, which is 2107.
    EXPECT_EQ(ToDosTime(Local(1975, 6, 1, 0, 0, 0)).date, 1 << 5 | 1);
    EXPECT_EQ(ToDosTime(Local(2200, 6, 1, 0, 0, 0)).date >> 9, 127);
}

TEST(DosTimeTest, NamesNoMomentForADateThatIsNone) {
    // In turn: month and day zero, month 13, hour 24.
    for (const DosTime invalid :
         {DosTime{0, 0}, DosTime{13 << 5 | 1, 0}, DosTime{1 << 5 | 1, 24 << 11}})
        EXPECT_EQ(FromDosTime(invalid), -1) << invalid.date << " " << invalid.time;
}

} // namespace

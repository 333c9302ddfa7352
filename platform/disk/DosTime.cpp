/*
 * Packs local calendar time into two 16-bit words and unpacks it, so both directions depend on the
 * time zone of the process.
 */
#include "platform/disk/DosTime.h"

#include <algorithm>

namespace platform::disk {

DosTime ToDosTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    if (local.tm_year < 80)
        return DosTime{static_cast<uint16_t>(1 << 5 | 1), 0}; // 1 January 1980
    // Seven bits hold the year, so a later one becomes 2107 with its month and day kept.
    const int years = std::min(local.tm_year - 80, 127);
    // 13:45:31 packs its time to 13 << 11 | 45 << 5 | 15, which is 0x6DAF and reads back as
    // 13:45:30.
    return DosTime{
        static_cast<uint16_t>(years << 9 | (local.tm_mon + 1) << 5 | local.tm_mday),
        static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2)};
}

std::time_t FromDosTime(DosTime stamp) {
    std::tm local{};
    local.tm_year = (stamp.date >> 9) + 80;
    local.tm_mon = (stamp.date >> 5 & 0x0F) - 1;
    local.tm_mday = stamp.date & 0x1F;
    local.tm_hour = stamp.time >> 11;
    local.tm_min = stamp.time >> 5 & 0x3F;
    local.tm_sec = (stamp.time & 0x1F) * 2;
    // mktime is left to find out whether daylight saving time applied.
    local.tm_isdst = -1;
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 ||
        local.tm_min > 59 || local.tm_sec > 59)
        return -1;
    return std::mktime(&local);
}

} // namespace platform::disk

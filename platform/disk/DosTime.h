#pragma once

#include <cstdint>
#include <ctime>

// The times of directory entries: local time in two-second steps, years 1980 to 2107.
namespace platform::disk {

struct DosTime {
    uint16_t date = 0; // bits 15-9 years since 1980, 8-5 month, 4-0 day
    uint16_t time = 0; // bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2
};

// The local time of `when`, rounded down to two seconds and held within the years a DOS date
// can name.
DosTime ToDosTime(std::time_t when);
// The moment a DOS date and time name in local time; -1 for a date that names none.
std::time_t FromDosTime(DosTime stamp);

} // namespace platform::disk

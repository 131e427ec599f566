#pragma once
// One reading of the device's real-time clock. The device keeps China time (UTC+8, no daylight
// saving) whatever the computer's zone, shifted by the user's offset in minutes.
#include <cstdint>

namespace tavro {

struct DateTime {
    std::uint16_t year = 1970;  // low 16 bits of the year
    std::uint8_t month = 1;     // 1-12
    std::uint8_t day = 1;       // 1-31
    std::uint8_t weekday = 4;   // 1 = Monday ... 7 = Sunday
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    // The wall clock read now (a clock before 1970 counts as 1970-01-01 00:00:00 UTC), shifted.
    static DateTime now(std::int64_t offset_minutes);
    // The reading at a given instant: unix_seconds + 8 h + offset_minutes, with 64-bit
    // arithmetic that wraps instead of failing.
    static DateTime at(std::int64_t unix_seconds, std::int64_t offset_minutes);

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace tavro

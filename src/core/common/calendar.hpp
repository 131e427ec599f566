#pragma once
// Days and dates of the proleptic Gregorian calendar, counted from 1970-01-01.
#include <cstdint>

namespace tavro {

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1-12
    unsigned day = 1;    // 1-31

    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 (negative before it). Any |days| below 2^60 is fine.
CivilDate civil_from_days(std::int64_t days);

// The inverse, for a valid date; any |year| below 2^50 is fine.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// 1 = Monday ... 7 = Sunday.
unsigned weekday_from_days(std::int64_t days);

}  // namespace tavro

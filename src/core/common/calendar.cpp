/*
 * Converts between day counts and dates with integer arithmetic alone, without tables or loops.
 * Both directions split the time into 400-year eras and shift the epoch by the same 719468 days,
 * so that constant must stay equal in the two.
 */
#include "core/common/calendar.hpp"

namespace tavro {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Division truncates toward zero, so -1 / 146097 gives 0; the step down makes it era -1 and
    // keeps the day within the era non-negative.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// 400-year eras of 146097 days, years counted from 1 March so the leap day falls at the end
// of the year.
CivilDate civil_from_days(std::int64_t days) {
    // Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which comes out as 1
    // January 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                       // 0..146096
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0..365
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // 0..11, March first
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // January and February belong to the March-based year that began the year before.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(year, 400);
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned weekday_from_days(std::int64_t days) {
    // 1970-01-01 was a Thursday.
    std::int64_t wd = (days + 3) % 7;
    // The remainder can be negative: day -4 gives -1, then 6, and the answer is 7, a Sunday.
    if (wd < 0) wd += 7;
    return static_cast<unsigned>(wd + 1);
}

}  // namespace tavro

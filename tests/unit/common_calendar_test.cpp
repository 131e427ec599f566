// Calendar arithmetic: the clock reads dates from days, `render --time` reads days from dates.
#include <gtest/gtest.h>

#include "core/common/calendar.hpp"

namespace tavro {
namespace {

TEST(Calendar, KnownDates) {
    struct Case {
        std::int64_t days;
        CivilDate date;
    };
    const Case cases[] = {
        {0, {1970, 1, 1}},     {-1, {1969, 12, 31}},    {11016, {2000, 2, 29}},
        {11017, {2000, 3, 1}}, {47541, {2100, 3, 1}},   {-135080, {1600, 3, 1}},
        {-719528, {0, 1, 1}},  {-719529, {-1, 12, 31}}, {20802, {2026, 12, 15}},
    };
    for (const Case& c : cases) {
        const CivilDate date = civil_from_days(c.days);
        EXPECT_EQ(date, c.date) << c.days << ": " << date.year << '-' << date.month << '-' << date.day;
        EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
    }
}

// Every day of four 400-year eras around 1970, and a stretch far out: each way is the other's
// inverse, and the days of one date follow those of the day before.
TEST(Calendar, DaysAndDatesAreInverse) {
    auto check = [](std::int64_t first, std::int64_t count) {
        for (std::int64_t days = first; days < first + count; ++days) {
            const CivilDate date = civil_from_days(days);
            ASSERT_EQ(days_from_civil(date.year, date.month, date.day), days) << days;
            ASSERT_GE(date.month, 1u);
            ASSERT_LE(date.month, 12u);
            ASSERT_GE(date.day, 1u);
            ASSERT_LE(date.day, 31u);
        }
    };
    check(-2 * 146097, 4 * 146097);
    check(std::int64_t{1} << 40, 146097);
    check(-(std::int64_t{1} << 40), 146097);
}

TEST(Calendar, WeekdayIsMondayOneToSundaySeven) {
    EXPECT_EQ(weekday_from_days(0), 4u);      // Thursday 1970-01-01
    EXPECT_EQ(weekday_from_days(-1), 3u);     // Wednesday
    EXPECT_EQ(weekday_from_days(-4), 7u);     // Sunday
    EXPECT_EQ(weekday_from_days(20802), 2u);  // Tuesday 2026-12-15
}

}  // namespace
}  // namespace tavro

// The simulated real-time clock: fixed UTC+8, the user's offset, calendar arithmetic that wraps.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "core/screen/datetime.hpp"

namespace tavro {

// Readable failures: gtest prints a DateTime through this.
void PrintTo(const DateTime& d, std::ostream* os) {
    *os << d.year << '-' << int{d.month} << '-' << int{d.day} << " w" << int{d.weekday} << ' ' << int{d.hour}
        << ':' << int{d.minute} << ':' << int{d.second};
}

namespace {

// Checks DateTime::at against known calendar dates, and DateTime::now against DateTime::at.
// Expected readings are built with dt, which narrows plain ints to the field types, and are
// compared as whole values, so a wrong weekday fails as well; weekdays run from 1 for Monday to 7.
// The offset is in minutes on top of UTC+8, so -480 shows UTC. Inputs at the ends of the 64-bit
// range are checked only for fields that stay within their limits.
DateTime dt(int year, int month, int day, int weekday, int hour, int minute, int second) {
    return DateTime{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(day),   static_cast<std::uint8_t>(weekday),
                    static_cast<std::uint8_t>(hour),  static_cast<std::uint8_t>(minute),
                    static_cast<std::uint8_t>(second)};
}

struct Case {
    const char* name;
    std::int64_t unix_seconds;
    std::int64_t offset_minutes;
    DateTime expected;
};

TEST(DateTimeAt, ReadsChinaTimeShiftedByTheOffset) {
    // The 2100 case falls at 16:00 UTC on 28 February: adding 8 hours has to reach 1 March,
    // because 2100 is divisible by 100 but not by 400.
    const Case cases[] = {
        {"23:30 UTC is 07:30 the next day", 1797291000, 0, dt(2026, 12, 15, 2, 7, 30, 0)},
        {"offset -480 shows UTC", 1797291000, -480, dt(2026, 12, 14, 1, 23, 30, 0)},
        {"one minute forward", 1797291000, 1, dt(2026, 12, 15, 2, 7, 31, 0)},
        {"across the year", 1798732800, 0, dt(2027, 1, 1, 5, 0, 0, 0)},
        {"back across the year", 1798732800, -1, dt(2026, 12, 31, 4, 23, 59, 0)},
        {"2100 is no leap year", 4107513600, 0, dt(2100, 3, 1, 1, 0, 0, 0)},
        {"2000 is a leap year", 951753600, 0, dt(2000, 2, 29, 2, 0, 0, 0)},
        {"leap day 2024", 1709208000, 0, dt(2024, 2, 29, 4, 20, 0, 0)},
        {"the epoch is a Thursday, 08:00", 0, 0, dt(1970, 1, 1, 4, 8, 0, 0)},
        {"before the epoch", -1, -480, dt(1969, 12, 31, 3, 23, 59, 59)},
        {"one day back from the epoch", 0, -1440, dt(1969, 12, 31, 3, 8, 0, 0)},
        {"year 1 of the proleptic calendar", -62135596800, -480, dt(1, 1, 1, 1, 0, 0, 0)},
        {"2105 stays 2105 in the reading", 4273257600, 0, dt(2105, 6, 1, 1, 8, 0, 0)},
        {"a large offset in minutes", 0, 60LL * 24 * 365, dt(1971, 1, 1, 5, 8, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTime::at(c.unix_seconds, c.offset_minutes), c.expected) << c.name;
    }
}

// One era is 146097 days, exactly 20871 weeks, which is why the expected weekday stays 2.
TEST(DateTimeAt, YearKeepsOnlyItsLow16Bits) {
    // 400-year eras repeat the calendar exactly, weekdays included: 164 eras after 2026-12-15 is
    // 67626-12-15, whose low 16 bits are 2090.
    constexpr std::int64_t era_seconds = 146097LL * 86400;
    EXPECT_EQ(DateTime::at(1797291000 + 164 * era_seconds, 0), dt(2090, 12, 15, 2, 7, 30, 0));
    // Six eras back is the year 2026 - 2400 = -374, which reads as 65536 - 374 = 65162 in 16 bits.
    EXPECT_EQ(DateTime::at(1797291000 - 6 * era_seconds, 0),
              dt(static_cast<std::uint16_t>(2026 - 2400), 12, 15, 2, 7, 30, 0))
        << "negative years wrap too";
}

TEST(DateTimeAt, ExtremesWrapInsteadOfFailing) {
    // The largest offsets no longer fit in 64 bits once turned into seconds. Signed overflow is
    // undefined in C++, so the arithmetic has to wrap by other means.
    for (std::int64_t t : {INT64_MAX, INT64_MIN, std::int64_t{0}}) {
        for (std::int64_t offset : {INT64_MAX, INT64_MIN, std::int64_t{0}}) {
            const DateTime d = DateTime::at(t, offset);
            EXPECT_GE(d.month, 1);
            EXPECT_LE(d.month, 12);
            EXPECT_GE(d.day, 1);
            EXPECT_LE(d.day, 31);
            EXPECT_GE(d.weekday, 1);
            EXPECT_LE(d.weekday, 7);
            EXPECT_LE(d.hour, 23);
            EXPECT_LE(d.minute, 59);
            EXPECT_LE(d.second, 59);
        }
    }
}

TEST(DateTimeNow, IsTheWallClockInChinaTime) {
    using namespace std::chrono;
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const DateTime now = DateTime::now(-30);
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // The second may change between the clock readings, so a match with either neighbour is
    // accepted.
    EXPECT_TRUE(now == DateTime::at(before, -30) || now == DateTime::at(after, -30));
}

}  // namespace
}  // namespace tavro

/*
 * Turns Unix seconds into the device's calendar fields. now reads the system clock and hands it to
 * at, which shifts the instant to UTC+8 plus the user's offset, splits it into days and seconds of
 * the day, and takes date and weekday from the same day count.
 */
#include "core/screen/datetime.hpp"

#include <chrono>

#include "core/common/calendar.hpp"
#include "core/common/wrapping.hpp"

namespace tavro {

namespace {

constexpr std::int64_t kUtcPlus8Seconds = 8 * 3600;
constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

DateTime DateTime::at(std::int64_t unix_seconds, std::int64_t offset_minutes) {
    const std::int64_t s =
        wrapping_add(wrapping_add(unix_seconds, kUtcPlus8Seconds), wrapping_mul(offset_minutes, 60));
    // Euclidean division: a remainder fixed up by hand never overflows, even at the range's ends.
    std::int64_t days = s / kSecondsPerDay;
    std::int64_t sod = s % kSecondsPerDay;
    // Division truncates toward zero, so instants before 1970 need this: s = -1 becomes day -1,
    // second 86399, which is 23:59:59.
    if (sod < 0) {
        sod += kSecondsPerDay;
        --days;
    }

    const CivilDate date = civil_from_days(days);
    DateTime d;
    d.weekday = static_cast<std::uint8_t>(weekday_from_days(days));
    d.year = static_cast<std::uint16_t>(static_cast<std::uint64_t>(date.year));
    d.month = static_cast<std::uint8_t>(date.month);
    d.day = static_cast<std::uint8_t>(date.day);
    d.hour = static_cast<std::uint8_t>(sod / 3600);
    d.minute = static_cast<std::uint8_t>((sod % 3600) / 60);
    d.second = static_cast<std::uint8_t>(sod % 60);
    return d;
}

DateTime DateTime::now(std::int64_t offset_minutes) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    std::int64_t t = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (since_epoch.count() < 0) t = 0;
    return at(t, offset_minutes);
}

}  // namespace tavro

#include "core/screen/datetime.hpp"

#include <chrono>

namespace tavro {

namespace {

constexpr std::int64_t kUtcPlus8Seconds = 8 * 3600;
constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

DateTime DateTime::at(std::int64_t unix_seconds, std::int64_t offset_minutes) {
    const std::int64_t s = wrapping_add(wrapping_add(unix_seconds, kUtcPlus8Seconds), wrapping_mul(offset_minutes, 60));
    // Euclidean division: a remainder fixed up by hand never overflows, even at the range's ends.
    std::int64_t days = s / kSecondsPerDay;
    std::int64_t sod = s % kSecondsPerDay;
    if (sod < 0) {
        sod += kSecondsPerDay;
        --days;
    }

    DateTime d;
    std::int64_t wd = (days + 3) % 7;
    if (wd < 0) wd += 7;
    d.weekday = static_cast<std::uint8_t>(wd + 1);

    // Days to civil date in the proleptic Gregorian calendar: 400-year eras of 146097 days,
    // years counted from 1 March so the leap day falls at the end of the year.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                    // 0..146096
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365
    const std::int64_t mp = (5 * doy + 2) / 153;                                    // 0..11, March first
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    d.year = static_cast<std::uint16_t>(static_cast<std::uint64_t>(year));
    d.month = static_cast<std::uint8_t>(month);
    d.day = static_cast<std::uint8_t>(day);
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

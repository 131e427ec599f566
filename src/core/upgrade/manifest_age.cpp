/*
 * Judges a manifest's age from two pieces of text: the strict "expires" time and the looser
 * "updated" label. utc_seconds and updated_days both cut out numbers with digits and let date_days
 * refuse impossible dates. check_not_expired and stale_manifest_warning split the cases between
 * them: the first acts only when "expires" is set, the second only when it is empty. Both take the
 * current time as a parameter, so a caller can supply utc_now_seconds or a fixed time.
 */
#include "core/upgrade/manifest_age.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/common/calendar.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

constexpr std::int64_t kDaySeconds = 86400;

// Checks the bounds itself, so a text that is too short gives false instead of a read past its
// end. After a failure `value` may hold the digits read so far.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// Days of a real date; absent for 2026-02-30 and the like.
std::optional<std::int64_t> date_days(unsigned year, unsigned month, unsigned day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const std::int64_t days = days_from_civil(year, month, day);
    // The day is converted back because a day past the month's end, such as 30 February, comes
    // back as a date in the next month. The year needs no comparison: only December could spill
    // into another year, and it has all 31 days.
    const CivilDate back = civil_from_days(days);
    if (back.month != month || back.day != day) return std::nullopt;
    return days;
}

}  // namespace

std::optional<std::int64_t> utc_seconds(std::string_view text) {
    unsigned year, month, day, hour, minute, second;
    // The length is tested first, which makes the fixed indexes after it valid.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    auto days = date_days(year, month, day);
    if (!days) return std::nullopt;
    // 1970-01-02T01:00:05Z gives 1 * 86400 + 3600 + 5 = 90005.
    return *days * kDaySeconds + hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> updated_days(std::string_view updated) {
    unsigned year, month, day;
    // All eight digits are read as one number and then split: 20261215 gives 2026, 12 and 15. A
    // ninth digit rules this form out.
    if (digits(updated, 0, 8, year) && (updated.size() == 8 || updated[8] < '0' || updated[8] > '9'))
        return date_days(year / 10000, year / 100 % 100, year % 100);
    // Eight characters is the shortest separated form, as in "2026.1.5".
    if (updated.size() < 8 || !digits(updated, 0, 4, year)) return std::nullopt;
    const char separator = updated[4];
    if (separator != '.' && separator != '-' && separator != '/') return std::nullopt;
    // Month and day of one or two digits each: "2026.1.5" and "2026.01.05" alike.
    std::size_t at = 5;
    const auto number = [&](unsigned& value) {
        std::size_t length = 0;
        // Counts up to three digits so that a run of three or more is seen and refused, not cut
        // after two.
        while (at + length < updated.size() && length < 3 && updated[at + length] >= '0' &&
               updated[at + length] <= '9')
            ++length;
        if (length == 0 || length > 2) return false;
        digits(updated, at, length, value);
        at += length;
        return true;
    };
    // The second separator must equal the first, so "2026.1-5" names no date.
    if (!number(month) || at >= updated.size() || updated[at] != separator) return std::nullopt;
    ++at;
    if (!number(day)) return std::nullopt;
    if (at < updated.size() && updated[at] >= '0' && updated[at] <= '9') return std::nullopt;
    return date_days(year, month, day);
}

Result<void> check_not_expired(const ServerManifest& manifest, std::int64_t now_seconds) {
    if (manifest.expires.empty()) return {};
    auto until = utc_seconds(manifest.expires);
    // The second named by "expires" itself still counts as valid. A time that cannot be read is
    // treated as expired, which matters for a manifest that did not come from parse_manifest.
    if (!until || now_seconds > *until) return fail(fmt::format(kManifestExpired, manifest.expires));
    return {};
}

std::string stale_manifest_warning(const ServerManifest& manifest, std::int64_t now_seconds) {
    if (!manifest.expires.empty()) return {};
    auto days = updated_days(manifest.updated);
    if (!days) return {};
    // Both sides are whole UTC days, so the time of day has no effect. A label of 2026-01-01 gives
    // age 30 on 31 January, without a warning, and 31 on 1 February, with one. A date in the
    // future gives a negative age and no warning.
    const std::int64_t age = now_seconds / kDaySeconds - *days;
    if (age <= kStaleManifestDays) return {};
    return fmt::format(kManifestStale, age, manifest.updated);
}

std::int64_t utc_now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace tavro

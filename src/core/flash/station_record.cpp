/*
 * Formats a finished device's record as one line of JSON for the log, stamped in UTC. The
 * timestamp is computed arithmetically from milliseconds since the epoch, so the machine's time
 * zone plays no part.
 */
#include "core/flash/station_record.hpp"

#include <fmt/format.h>

#include "core/common/calendar.hpp"
#include "core/common/json.hpp"

namespace tavro {

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const std::int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::int64_t day_ms = 86'400'000;
    // Rounds down, also before 1970, where plain division would round towards zero. For ms = -1
    // this gives day -1, and in_day becomes 86399999, which is 23:59:59.999 of the day before.
    const std::int64_t days = ms >= 0 ? ms / day_ms : -((-ms + day_ms - 1) / day_ms);
    const std::int64_t in_day = ms - days * day_ms;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                       in_day / 3'600'000, in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000);
}

std::string station_record_line(const StationRecord& record) {
    Json line = Json::object();
    line["time"] = utc_timestamp(record.time);
    line["port"] = record.port;
    line["chip"] = record.chip;
    line["mac"] = record.mac;
    line["image"] = record.image;
    line["sha256"] = record.sha256;
    line["mode"] = flash_mode_name(record.mode);
    line["result"] = record.result;
    line["seconds"] = record.seconds;
    line["error"] = record.error;
    // Without a boot check the three keys are left out, not written as null or false.
    if (record.boot) {
        line["booted"] = record.boot->booted;
        line["project"] = record.boot->project;
        line["version"] = record.boot->version;
    }
    // Invalid UTF-8 (a port name, an error line) is replaced rather than refused: the record
    // must be written whatever it holds.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tavro

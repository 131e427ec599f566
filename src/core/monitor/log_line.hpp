#pragma once
// One line the device printed, as the monitor keeps it: the text without colour codes, and the
// level and tag when it is an ESP-IDF log line ("I (1234) boot: text", "W (12:01:02.345) wifi: text").
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/json.hpp"

namespace tavro {

enum class LineKind {
    Device,   // printed by the device
    Event,    // the monitor's own words (opened, port gone, reconnected, reset)
    Decoded,  // an address of a backtrace as function, file and line
};

struct MonitorLine {
    std::uint64_t seq = 0;     // 1 for the first line of a session, one more for each next
    std::int64_t time_ms = 0;  // when it arrived, milliseconds since 1970 (UTC)
    LineKind kind = LineKind::Device;
    std::string text;
    char level = 0;  // 'E', 'W', 'I', 'D', 'V', or 0
    std::string tag;
};

struct LogFields {
    char level = 0;
    std::string tag;
};

// The level and tag of an ESP-IDF log line; none for any other text.
LogFields parse_log_fields(std::string_view text);

// The text without ANSI escape sequences (ESP-IDF colours its log lines with them).
std::string strip_ansi(std::string_view text);

const char* kind_name(LineKind kind);
Json to_json(const MonitorLine& line);

}  // namespace tavro

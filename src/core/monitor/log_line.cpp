/*
 * Recognises ESP-IDF log lines, removes escape sequences from device text and turns a kept line
 * into JSON. Parsing is all or nothing: text that departs from the expected shape at one point
 * yields neither level nor tag.
 */
#include "core/monitor/log_line.hpp"

#include <cctype>

namespace tavro {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "1234" (milliseconds since boot) or "12:01:02.345" (the wall clock, CONFIG_LOG_TIMESTAMP_SOURCE_SYSTEM).
bool is_log_time(std::string_view time) {
    if (time.empty()) return false;
    bool all_digits = true;
    for (char c : time) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
    if (time.size() != 12) return false;
    for (std::size_t i = 0; i < time.size(); ++i) {
        // Builds the expected character for each position, with '0' standing for a digit. Only the
        // shape is checked, so "99:99:99.999" passes too.
        const char want = i == 2 || i == 5 ? ':' : i == 8 ? '.' : '0';
        if (want == '0' ? !is_digit(time[i]) : time[i] != want) return false;
    }
    return true;
}

}  // namespace

LogFields parse_log_fields(std::string_view text) {
    // The minimum length makes the fixed indexes below valid. In "I (1234) boot: text" the bracket
    // closes at index 7, the rest starts at 9 and the colon found there at 4 gives the tag "boot".
    if (text.size() < 7) return {};
    const char level = text[0];
    if (level != 'E' && level != 'W' && level != 'I' && level != 'D' && level != 'V') return {};
    if (text[1] != ' ' || text[2] != '(') return {};
    const auto close = text.find(')', 3);
    if (close == std::string_view::npos || !is_log_time(text.substr(3, close - 3))) return {};
    if (close + 1 >= text.size() || text[close + 1] != ' ') return {};
    const std::string_view rest = text.substr(close + 2);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view tag = rest.substr(0, colon);
    for (char c : tag) {
        // Rejects spaces and control characters in the tag; without the cast, UTF-8 bytes would be
        // negative where char is signed and be rejected as well.
        if (static_cast<unsigned char>(c) < 0x21) return {};
    }
    return {level, std::string(tag)};
}

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            out.push_back(text[i]);
            continue;
        }
        // CSI: ESC [ parameters... final byte in 0x40..0x7E; any other escape: ESC and one byte.
        if (i + 1 < text.size() && text[i + 1] == '[') {
            // The scan stops on the final byte and the outer loop's ++i steps over it. An
            // unfinished sequence swallows the text to its end.
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

const char* kind_name(LineKind kind) {
    switch (kind) {
        case LineKind::Device: return "device";
        case LineKind::Event: return "event";
        case LineKind::Decoded: return "decoded";
    }
    return "device";
}

Json to_json(const MonitorLine& line) {
    Json out = Json::object();
    out["seq"] = line.seq;
    out["time"] = line.time_ms;
    out["kind"] = kind_name(line.kind);
    out["text"] = line.text;
    out["level"] = line.level ? std::string(1, line.level) : std::string();
    out["tag"] = line.tag;
    return out;
}

}  // namespace tavro

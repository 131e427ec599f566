/*
 * Draws one device screen into an image file without any device. run_render first settles the file
 * format and the time, then draws on a blank frame with the function for the chosen screen, and
 * finally encodes and writes it. Mistakes in the arguments end with status 2 before anything is
 * drawn; a failed write gives 1.
 */
#include "cli/render.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>

#include <CLI/CLI.hpp>

#include "core/common/calendar.hpp"
#include "core/common/path_text.hpp"
#include "core/common/result.hpp"
#include "core/common/text.hpp"
#include "core/platform/file_write.hpp"
#include "core/screen/bmp.hpp"
#include "core/screen/datetime.hpp"
#include "core/screen/png.hpp"
#include "core/screen/screens.hpp"
#include "core/screen/text.hpp"

namespace tavro {

namespace {

// Unix seconds, or an ISO 8601 date and time. Without a zone the time is read as the device
// shows it (UTC+8), so "--time 2026-12-14T03:00:00" draws 03:00:00 on the clock.
Result<std::int64_t> parse_time(const std::string& text) {
    // A plain number counts only when the whole text is used up. "2026-12-14T03:00" stops at the
    // first dash with 2026 read, and so goes on to the pattern below.
    std::int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc() && end == text.data() + text.size()) return seconds;

    // Groups 1 to 5 are the date, hour and minute, 6 the optional seconds and 7 the optional zone.
    // The fixed digit counts keep every std::stoi below from throwing. Being static, the pattern
    // is compiled once.
    static const std::regex iso(R"((\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)");
    std::smatch m;
    if (!std::regex_match(text, m, iso)) {
        return fail("--time: expected unix seconds or YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM], got \"" + text + "\"");
    }
    const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
    const int hour = std::stoi(m[4]), minute = std::stoi(m[5]);
    const int second = m[6].matched ? std::stoi(m[6]) : 0;
    // The pattern admits digits only, so nothing can be negative, and hour, minute and second need
    // just an upper limit. A leap second, 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return fail("--time: \"" + text + "\" is not a valid date and time");
    }
    std::int64_t zone_seconds = 8 * 3600;
    if (m[7].matched) {
        const std::string zone = m[7];
        if (zone == "Z") {
            zone_seconds = 0;
        } else {
            // Taking the first two and the last two digits reads "+05:30" and "+0530" alike.
            // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
            const std::string digits = zone.substr(1);
            const int zh = std::stoi(digits.substr(0, 2));
            const int zm = std::stoi(digits.substr(digits.size() - 2));
            zone_seconds = (zone[0] == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
        }
    }
    // Local time is ahead of UTC by the zone, so the zone is subtracted: 1970-01-01T08:00 without
    // a zone is 28800 - 28800 = 0.
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second - zone_seconds;
}

// Only `s` is lowered, so the suffix must be given in lower case; "CARD.PNG" then matches ".png".
// The length check keeps the subtraction below from wrapping round for a short name.
bool ends_with(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return ascii_lower(std::string_view(s).substr(s.size() - suffix.size())) == suffix;
}

}  // namespace

CLI::App* add_render_command(CLI::App& cli, RenderOptions& o) {
    auto* render = cli.add_subcommand("render", "Draw one device screen into a PNG or BMP file");
    render->add_option("screen", o.screen, "Which screen: clock, word, study or unknown")
        ->required()
        ->check(CLI::IsMember({"clock", "word", "study", "unknown"}));
    render->add_option("--out", o.out, "Output file; .png or .bmp")->required();
    render->add_option("--time", o.time,
                       "Unix seconds, or YYYY-MM-DDTHH:MM[:SS] as the device shows it (UTC+8), optionally "
                       "with Z or +HH:MM; default: now");
    render->add_option("--offset", o.offset_minutes, "Clock offset in minutes (as the UP/DOWN keys set it)");
    render->add_option("--word", o.word, "Headword (word and study cards)");
    render->add_option("--definition", o.definition, "Definition or gloss (word and study cards)");
    render->add_option("--example", o.example, "Example sentence (study card)");
    render->add_option("--status", o.status,
                       "Status strip; default \"WiFi OK  SYNC OK\" (word) or \"PLAY UK ...\" (study)");
    render->add_option("--index", o.index, "0-based position shown in the counter");
    render->add_option("--total", o.total, "Number of words shown in the counter");
    return render;
}

int run_render(const RenderOptions& o) {
    // The ending alone chooses the format, in either case of letters.
    const bool png = ends_with(o.out, ".png");
    if (!png && !ends_with(o.out, ".bmp")) {
        std::cerr << "render: --out must end in .png or .bmp: " << o.out << '\n';
        return 2;
    }
    // The offset is applied to the current time and to a given one alike; --time replaces only the
    // moment it starts from.
    DateTime now = DateTime::now(o.offset_minutes);
    if (o.time) {
        const Result<std::int64_t> t = parse_time(*o.time);
        if (!t) {
            std::cerr << "render: " << t.error() << '\n';
            return 2;
        }
        now = DateTime::at(*t, o.offset_minutes);
    }

    Frame frame = blank_frame();
    if (o.screen == "clock") {
        draw_clock(frame, now);
    } else if (o.screen == "word") {
        // The status is optional because the word and study screens each have a default of their
        // own.
        draw_word_card(frame, o.word, o.definition, o.index, o.total, o.status.value_or("WiFi OK  SYNC OK"), now);
    } else if (o.screen == "study") {
        draw_study_card(frame, o.word, o.definition, o.example, o.status.value_or("PLAY UK ..."), o.index, o.total,
                        now);
    } else {
        // Only "unknown" gets here from the command line, as add_render_command refuses names
        // outside its list.
        draw_message(frame, "Unknown", "Not a TAVRO image");
    }

    // Arguments arrive as UTF-8 on every system, while a path built directly from a std::string
    // would be read in the system code page on Windows.
    const fs::path out = path_from_utf8(o.out);
    // Both branches give a Result<void>, so one check below covers either format. The PNG is
    // encoded in memory before writing, while write_bmp takes the frame itself.
    const Result<void> written =
        png ? write_whole_file(out, encode_png_gray8(frame_to_gray8(frame), kWidth, kHeight))
            : write_bmp(frame, out);
    if (!written) {
        std::cerr << "render: cannot write " << o.out << ": " << written.error() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace tavro

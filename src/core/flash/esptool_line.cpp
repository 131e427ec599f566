/*
 * Turns one line of esptool's output into a stage, a progress value and an error flag. The
 * lower-cased line is searched for the phrases of a fixed table, whose first matching row sets all
 * three. A write line then gets its progress from the percentage it contains. Nothing is
 * remembered between lines, and a line that matches no phrase gives an empty result.
 */
#include "core/flash/esptool_line.hpp"

#include <array>

#include "core/common/text.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One needle found is enough for a match. Needles must be in lower case, as the line is lowered
// before the search; nullptr fills unused places.
struct Row {
    std::array<const char*, 3> needles;
    const char* stage;
    std::optional<std::uint8_t> progress;
    bool error = false;
};

// First match wins. esptool 5 names the chip in "Connected to ESP32-S3 on …:"
// and "Chip type: …" where esptool 4 said "Chip is …".
const Row kRows[] = {
    {{"connecting", nullptr, nullptr}, kFlashStageConnect, 4},
    {{"chip is", "chip type", "connected to"}, kFlashStageIdentifyChip, 8},
    {{"uploading stub", "stub running", nullptr}, kFlashStageUploadStub, 12},
    {{"changing baud", "baud rate", nullptr}, kFlashStageSetBaudRate, 15},
    {{"erasing flash", "flash erase", nullptr}, kFlashStageErase, 20},
    {{"writing at", nullptr, nullptr}, kFlashStageWriteFlash, std::nullopt},
    {{"hash of data verified", nullptr, nullptr}, kFlashStageVerify, 90},
    {{"leaving", "hard resetting", nullptr}, kFlashStageReset, 98},
    {{"fatal error", " failed", nullptr}, kFlashStageError, std::nullopt, true},
};

}  // namespace

// Searches from the end, and passes over a "%" without digits before it to try the next one on its
// left.
std::optional<unsigned> last_percentage(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0) {
        // Starting at end - 1 excludes the sign tried last; the loop condition keeps the
        // subtraction from wrapping.
        std::size_t sign = line.rfind('%', end - 1);
        if (sign == std::string_view::npos) return std::nullopt;
        std::size_t stop = sign;
        while (stop > 0 && is_space(line[stop - 1])) --stop;
        std::size_t start = stop;
        while (start > 0 && is_ascii_digit(line[start - 1])) --start;
        if (start < stop) {
            // "84.8%": the digits before the sign are the fraction; the whole
            // number before the point is the percentage.
            if (start >= 2 && line[start - 1] == '.' && is_ascii_digit(line[start - 2])) {
                // In "84.8%" start is at the second 8: stop moves back to the point, and start
                // then walks left to take in 84.
                stop = start - 1;
                start = stop;
                while (start > 0 && is_ascii_digit(line[start - 1])) --start;
            }
            unsigned value = 0;
            for (std::size_t i = start; i < stop; ++i) {
                value = value * 10 + static_cast<unsigned>(line[i] - '0');
                // Giving up here keeps a long run of digits from overflowing.
                if (value > 255) return std::nullopt;
            }
            return value;
        }
        end = sign;
    }
    return std::nullopt;
}

EsptoolLineInfo parse_esptool_line(std::string_view line) {
    const std::string lowered = ascii_lower(line);
    EsptoolLineInfo info;
    for (const Row& row : kRows) {
        bool matched = false;
        for (const char* needle : row.needles)
            if (needle && lowered.find(needle) != std::string::npos) matched = true;
        if (!matched) continue;
        info.stage = row.stage;
        info.progress = row.progress;
        info.error = row.error;
        break;
    }
    if (lowered.find("writing at") != std::string::npos) {
        // Without a usable percentage the progress stays empty. 0 becomes 30, 84 becomes 84 / 2 +
        // 30 = 72, and 100 becomes 80.
        info.progress.reset();
        // Above 100 % is no percentage esptool prints; taken as it is, it would push the
        // session's progress past 100.
        if (auto percent = last_percentage(line); percent && *percent <= 100)
            info.progress = static_cast<std::uint8_t>(*percent / 2 + 30);
    }
    return info;
}

}  // namespace tavro

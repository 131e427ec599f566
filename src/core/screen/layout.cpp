/*
 * Draws and measures the pieces the cards share. Widths are counted in cells of 16 pixels times
 * the scale, and a headword's length picks its scale, from which its centred x follows.
 */
#include "core/screen/layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/screen/code_points.hpp"
#include "core/screen/text.hpp"

namespace tavro {

void draw_rule(Frame& frame, int row) {
    for (int x = 4; x <= 396; ++x) set_black(frame, x, row);
}

void draw_double_rule(Frame& frame, int row) {
    draw_rule(frame, row);
    draw_rule(frame, row + 1);
}

int headword_scale(std::size_t code_points) {
    // Seven cells of 48 pixels take 336, eight would take 384; at scale 2, eleven cells take 352.
    if (code_points <= 7) return 3;
    if (code_points <= 11) return 2;
    return 1;
}

std::int32_t centred_x(std::size_t n, std::int64_t cell) {
    // Past 2^40 code points the exact value no longer matters: the text is off both edges anyway.
    const auto cells = static_cast<std::int64_t>(std::min<std::size_t>(n, std::size_t{1} << 40));
    const std::int64_t span = kWidth - cell * cells;
    // Plain division would round a negative span toward zero; this gives -3 for -5, not -2.
    const std::int64_t half = span >= 0 ? span / 2 : -((-span + 1) / 2);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(half, INT32_MIN, INT32_MAX));
}

void draw_headword(Frame& frame, std::string_view word, std::int32_t y) {
    const std::size_t n = count_code_points(word);
    const int scale = headword_scale(n);
    draw_text16(frame, centred_x(n, 16 * scale), y, word, scale);
}

void draw_counter(Frame& frame, std::uint64_t index, std::uint64_t total, std::int32_t y) {
    // index + 1 wraps like the device's unsigned arithmetic instead of overflowing.
    const std::string text = fmt::format("{}/{}", index + 1, total);
    // The text is ASCII, so its byte count is its cell count: 1/20 starts at 392 - 64 = 328.
    draw_text16(frame, 392 - 16 * static_cast<std::int32_t>(text.size()), y, text, 1);
}

std::string footer_text(const DateTime& now) {
    return fmt::format("{:02}:{:02}  {:02}-{:02}", now.hour, now.minute, now.month, now.day);
}

}  // namespace tavro

#pragma once
// The clock face's own small 5 x 7 font: digits, ":", "-", space and the letters of the weekday
// names. A glyph is 7 row bytes, top row first, bit 4 the leftmost column.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/screen/frame.hpp"

namespace tavro {

using ClockGlyph = std::array<std::uint8_t, 7>;

// The glyph of one byte, or nothing when the font lacks it.
std::optional<ClockGlyph> clock_glyph(char c);

// Draws the bytes of `text` centred on centre_x, top at top_y; each byte takes a cell of
// 6 * scale columns (5 glyph columns and a gap) and 7 * scale rows. Bytes the font lacks leave
// their cell blank.
void clock_draw_centered(Frame& frame, std::int32_t centre_x, std::int32_t top_y, std::string_view text,
                         int scale);

}  // namespace tavro

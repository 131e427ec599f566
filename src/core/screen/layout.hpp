#pragma once
// Pieces shared by the device screens.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/screen/datetime.hpp"
#include "core/screen/frame.hpp"

namespace tavro {

// A rule across the screen on one row, x = 4 ... 396.
void draw_rule(Frame& frame, int row);
// The same rule on rows `row` and `row` + 1.
void draw_double_rule(Frame& frame, int row);

// 3 for up to 7 code points, 2 for up to 11, else 1: the largest scale that fits 376 pixels.
int headword_scale(std::size_t code_points);
// The headword at its scale, centred on the screen, top at y.
void draw_headword(Frame& frame, std::string_view word, std::int32_t y);

// "{index + 1}/{total}" right-aligned to x = 392 at row y.
void draw_counter(Frame& frame, std::uint64_t index, std::uint64_t total, std::int32_t y);

// "HH:MM  MM-DD", the cards' footer.
std::string footer_text(const DateTime& now);

// x of a text of n cells of `cell` pixels centred on the screen (rounded toward minus infinity),
// clamped into 32 bits.
std::int32_t centred_x(std::size_t n, std::int64_t cell);

}  // namespace tavro

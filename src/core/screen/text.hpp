#pragma once
// Text on the device screens with the built-in 16 x 16 font.
#include <cstdint>
#include <string_view>

#include "core/screen/frame.hpp"

namespace tavro {

// Draws UTF-8 `text` in black with the top-left corner of its first cell at (x, y). Every
// character, ASCII included, takes a cell of 16 * scale pixels; control characters and
// characters the font lacks leave that cell blank. Each inked font pixel becomes a
// scale x scale block. Pixels off the frame are skipped one by one; text never wraps.
void draw_text16(Frame& frame, std::int32_t x, std::int32_t y, std::string_view text, int scale);

// A whole screen: white, `title` at scale 2 centred on row 120, `message` at scale 1 centred on
// row 160. Texts wider than the screen are clipped on both sides, keeping their middle.
void draw_message(Frame& frame, std::string_view title, std::string_view message);

// Left-aligned text at x = 8 from row y, in at most two lines of at most `max_chars` code points
// (control characters dropped, breaks purely by count, the rest cut without an ellipsis).
// Returns the row where the next element starts: y, y + line_height or y + 2 * line_height.
std::uint32_t draw_wrapped(Frame& frame, std::string_view text, std::uint32_t y, std::uint32_t max_chars,
                           std::uint32_t line_height);

}  // namespace tavro

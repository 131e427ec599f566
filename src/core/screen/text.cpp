#include "core/screen/text.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/screen/code_points.hpp"
#include "core/screen/font16.hpp"

namespace tavro {

namespace {

// Centring offsets stay in 64 bits until they are clamped into the drawing range: a huge text
// must not wrap around to the far side of the frame.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::int64_t floor_half(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

void blit(Frame& frame, const Glyph& g, std::int64_t px, std::int64_t py, int scale) {
    for (int r = 0; r < 16; ++r) {
        const unsigned bits = (static_cast<unsigned>(g.bitmap[2 * r]) << 8) | g.bitmap[2 * r + 1];
        if (bits == 0) continue;
        for (int k = 0; k < 16; ++k) {
            if ((bits & (0x8000u >> k)) == 0) continue;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) set_black(frame, px + k * scale + dx, py + r * scale + dy);
            }
        }
    }
}

}  // namespace

void draw_text16(Frame& frame, std::int32_t x, std::int32_t y, std::string_view text, int scale) {
    if (scale <= 0) return;
    const std::int64_t advance = 16 * static_cast<std::int64_t>(scale);
    // A row of cells wholly above or below the frame shows nothing, however long the text.
    if (y + advance <= 0 || y >= kHeight) return;
    std::int64_t px = x;
    for_each_code_point(text, [&](char32_t c) {
        // The pen only moves right: once past the frame's right edge nothing more can show.
        if (px >= kWidth) return;
        // Cells left of the frame are passed without drawing: a long centred title starts far
        // to the left, and clipping its glyphs pixel by pixel would cost scale^2 * 256 each.
        if (c >= 32 && px + advance > 0) {
            if (const Glyph* g = find_glyph(c)) blit(frame, *g, px, y, scale);
        }
        px += advance;
    });
}

void draw_message(Frame& frame, std::string_view title, std::string_view message) {
    clear_white(frame);
    const auto n1 = static_cast<std::int64_t>(count_code_points(title));
    draw_text16(frame, clamp_i32(floor_half(kWidth - 32 * n1)), 120, title, 2);
    const auto n2 = static_cast<std::int64_t>(count_code_points(message));
    draw_text16(frame, clamp_i32(floor_half(kWidth - 16 * n2)), 160, message, 1);
}

std::uint32_t draw_wrapped(Frame& frame, std::string_view text, std::uint32_t y, std::uint32_t max_chars,
                           std::uint32_t line_height) {
    const std::u32string kept = printable_code_points(text, 256);
    if (kept.empty()) return y;
    const std::size_t n = kept.size();
    const std::size_t first = std::min<std::size_t>(n, max_chars);
    draw_text16(frame, 8, static_cast<std::int32_t>(y), to_utf8(std::u32string_view(kept).substr(0, first)), 1);
    if (n > max_chars) {
        const std::size_t second = std::min<std::size_t>(n - max_chars, max_chars);
        const std::uint32_t y2 = y + line_height;
        draw_text16(frame, 8, static_cast<std::int32_t>(y2),
                    to_utf8(std::u32string_view(kept).substr(first, second)), 1);
        return y + 2 * line_height;
    }
    return y + line_height;
}

}  // namespace tavro

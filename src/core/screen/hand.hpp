#pragma once
// The clock's hands and tick marks: straight lines from the face centre, drawn with a round pen.
#include <cstdint>

#include "core/screen/frame.hpp"

namespace tavro {

inline constexpr int kFaceX = 200, kFaceY = 145;

// Rounds half away from zero to a 32-bit integer, saturating at its limits (NaN gives 0).
std::int32_t round_to_i32(float v);

// sin and cos of `degrees` (clockwise from 12 o'clock) in single precision.
float sin_deg(float degrees);
float cos_deg(float degrees);

// Integer Bresenham for every octant, from (x0, y0) to (x1, y1) inclusive.
template <class Plot>
void walk_line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Plot&& plot) {
    const std::int64_t dx = x1 > x0 ? std::int64_t{x1} - x0 : std::int64_t{x0} - x1;
    const std::int64_t dy = -(y1 > y0 ? std::int64_t{y1} - y0 : std::int64_t{y0} - y1);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    std::int64_t err = dx + dy;
    std::int64_t x = x0, y = y0;
    for (;;) {
        plot(x, y);
        if (x == x1 && y == y1) break;
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Blackens the disc of radius width / 2 around (x, y): width 5 is 13 pixels, 3 a plus of 5, 1 one.
void stamp_disc(Frame& frame, std::int64_t x, std::int64_t y, int width);

// A hand pivoting on the face centre: `length` pixels towards `angle` (degrees clockwise from
// 12 o'clock), `tail` pixels the other way, drawn with a round pen of `width` pixels.
void hand(Frame& frame, float angle, int length, int tail, int width);

}  // namespace tavro

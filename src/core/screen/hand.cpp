#include "core/screen/hand.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavro {

std::int32_t round_to_i32(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::round(v);
    if (r <= static_cast<float>(INT32_MIN)) return INT32_MIN;
    if (r >= static_cast<float>(INT32_MAX)) return INT32_MAX;
    return static_cast<std::int32_t>(r);
}

namespace {
// Evaluated as degrees * pi, then / 180, in single precision. The order matters: where a hour mark's
// outer end falls on exactly half a pixel (103 * sin 30 degrees = 51.5) the last bit of the sine
// decides which pixel it lands on.
float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

// A point of the face as a 32-bit coordinate, saturating rather than wrapping for absurd lengths.
std::int32_t offset(std::int32_t centre, std::int64_t delta) {
    const std::int64_t v = std::int64_t{centre} + delta;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}
}  // namespace

float sin_deg(float degrees) { return std::sin(radians(degrees)); }
float cos_deg(float degrees) { return std::cos(radians(degrees)); }

void stamp_disc(Frame& frame, std::int64_t x, std::int64_t y, int width) {
    const int r = width / 2;
    for (int j = -r; j <= r; ++j) {
        for (int i = -r; i <= r; ++i) {
            if (i * i + j * j <= r * r) set_black(frame, x + i, y + j);
        }
    }
}

void hand(Frame& frame, float angle, int length, int tail, int width) {
    const float s = sin_deg(angle);
    const float c = cos_deg(angle);
    const auto len = static_cast<float>(length);
    const auto tl = static_cast<float>(tail);
    const std::int32_t tip_x = offset(kFaceX, round_to_i32(s * len));
    const std::int32_t tip_y = offset(kFaceY, -std::int64_t{round_to_i32(c * len)});
    const std::int32_t tail_x = offset(kFaceX, -std::int64_t{round_to_i32(s * tl)});
    const std::int32_t tail_y = offset(kFaceY, round_to_i32(c * tl));
    walk_line(tail_x, tail_y, tip_x, tip_y,
              [&](std::int64_t x, std::int64_t y) { stamp_disc(frame, x, y, width); });
}

}  // namespace tavro

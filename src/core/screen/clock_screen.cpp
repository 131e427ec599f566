/*
 * Draws the clock from one DateTime: date on top, analogue face in the middle, digital time below.
 * Shapes are worked out around (kFaceX, kFaceY), with angles clockwise from 12 o'clock. Ring,
 * dots, ticks, hands and disc only blacken pixels, so the white fill must come first, while their
 * order among themselves does not change the picture.
 */
#include <fmt/format.h>

#include <array>

#include "core/screen/clock_font.hpp"
#include "core/screen/hand.hpp"
#include "core/screen/screens.hpp"

namespace tavro {

namespace {

// Squared distance from the face centre, so radii compare exactly without a square root.
std::int64_t dist2(int x, int y) {
    const std::int64_t dx = x - kFaceX, dy = y - kFaceY;
    return dx * dx + dy * dy;
}

void draw_ring(Frame& frame) {
    // The box is the centre plus and minus the outer radius: 145 - 109 = 36, 145 + 109 = 254.
    for (int y = 36; y <= 254; ++y) {
        for (int x = 91; x <= 309; ++x) {
            const std::int64_t d = dist2(x, y);
            if (d >= 107 * 107 && d <= 109 * 109) set_black(frame, x, y);
        }
    }
}

// Only the lattice points of the radius-102 circle: twelve isolated dots.
void draw_dots(Frame& frame) {
    for (int y = 43; y <= 247; ++y) {
        for (int x = 98; x <= 302; ++x) {
            // Equality holds at offsets such as (102, 0) and (90, 48), since 8100 + 2304 = 10404.
            if (dist2(x, y) == 102 * 102) set_black(frame, x, y);
        }
    }
}

void plot_plus(Frame& frame, std::int64_t x, std::int64_t y) {
    set_black(frame, x, y - 1);
    set_black(frame, x - 1, y);
    set_black(frame, x, y);
    set_black(frame, x + 1, y);
    set_black(frame, x, y + 1);
}

void draw_ticks(Frame& frame) {
    for (int i = 0; i < 60; ++i) {
        const float degrees = static_cast<float>(i) * 6.0f;
        const float s = sin_deg(degrees), c = cos_deg(degrees);
        const bool hour_mark = i % 5 == 0;
        const float inner = hour_mark ? 90.0f : 97.0f;
        // Rows grow downward, so the cosine is subtracted: the 12 o'clock mark runs from row 145 -
        // 90 = 55 up to row 42.
        const std::int32_t x0 = kFaceX + round_to_i32(inner * s), y0 = kFaceY - round_to_i32(inner * c);
        const std::int32_t x1 = kFaceX + round_to_i32(103.0f * s), y1 = kFaceY - round_to_i32(103.0f * c);
        walk_line(x0, y0, x1, y1, [&](std::int64_t x, std::int64_t y) {
            if (hour_mark) {
                plot_plus(frame, x, y);
            } else {
                set_black(frame, x, y);
            }
        });
    }
}

void draw_centre_disc(Frame& frame) {
    for (int j = -5; j <= 5; ++j) {
        for (int i = -5; i <= 5; ++i) {
            if (i * i + j * j <= 25) set_black(frame, kFaceX + i, kFaceY + j);
        }
    }
}

}  // namespace

std::string clock_date_text(const DateTime& now) {
    static constexpr std::string_view kWeekdays = "MONTUEWEDTHUFRISATSUN";
    // Weekday 0 is read as Monday, and the test above 7 keeps the offset inside the 21 letters: 3
    // gives offset 6, WED.
    const std::string_view weekday = now.weekday > 7
                                         ? std::string_view("---")
                                         : kWeekdays.substr(3 * (now.weekday == 0 ? 0 : now.weekday - 1), 3);
    return fmt::format("20{:02}-{:02}-{:02} {}", now.year % 100, now.month, now.day, weekday);
}

void draw_clock(Frame& frame, const DateTime& now) {
    clear_white(frame);
    clock_draw_centered(frame, 200, 12, clock_date_text(now), 1);
    draw_ring(frame);
    draw_dots(frame);
    draw_ticks(frame);

    clock_draw_centered(frame, 200, 61, "12", 2);
    clock_draw_centered(frame, 278, 138, "3", 2);
    clock_draw_centered(frame, 200, 214, "6", 2);
    clock_draw_centered(frame, 122, 138, "9", 2);

    const auto hour = static_cast<float>(now.hour % 12);
    const auto minute = static_cast<float>(now.minute);
    const auto second = static_cast<float>(now.second);
    // Minutes move the hour hand between marks: 15:30 gives (3 + 0.5) * 30 = 105 degrees.
    hand(frame, (hour + minute / 60.0f) * 30.0f, 60, 16, 5);
    hand(frame, (minute + second / 60.0f) * 6.0f, 86, 22, 3);
    hand(frame, second * 6.0f, 92, 24, 1);
    draw_centre_disc(frame);

    clock_draw_centered(frame, 200, 265, fmt::format("{:02}:{:02}:{:02}", now.hour, now.minute, now.second), 3);
}

}  // namespace tavro

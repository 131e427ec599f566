// The clock face: its hands, tick marks, ring, dots and its small 5 x 7 text.
#include <gtest/gtest.h>

#include "core/screen/clock_font.hpp"
#include "core/screen/datetime.hpp"
#include "core/screen/hand.hpp"
#include "core/screen/screens.hpp"
#include "screen_test_support.hpp"

namespace tavro {
namespace {

using namespace test_support;

DateTime at_time(int hour, int minute, int second) {
    DateTime d;
    d.year = 2026;
    d.month = 12;
    d.day = 14;
    d.weekday = 1;
    d.hour = static_cast<std::uint8_t>(hour);
    d.minute = static_cast<std::uint8_t>(minute);
    d.second = static_cast<std::uint8_t>(second);
    return d;
}

Frame clock_at(int hour, int minute, int second) {
    Frame f = blank_frame();
    draw_clock(f, at_time(hour, minute, second));
    return f;
}

TEST(Round, HalfAwayFromZeroWithSaturation) {
    EXPECT_EQ(round_to_i32(2.5f), 3);
    EXPECT_EQ(round_to_i32(-2.5f), -3);
    EXPECT_EQ(round_to_i32(2.4999f), 2);
    EXPECT_EQ(round_to_i32(-0.4f), 0);
    EXPECT_EQ(round_to_i32(1e12f), INT32_MAX);
    EXPECT_EQ(round_to_i32(-1e12f), INT32_MIN);
}

struct HandCase {
    const char* name;
    float angle;
    int length, tail, width;
    Box box;
    int pixels;
};

TEST(Hand, RunsFromTailEndToTipWithARoundPen) {
    const HandCase cases[] = {
        // 90 degrees, the hour hand at 3:00: tip (260, 145), tail end (184, 145), 5-pixel pen.
        {"hour hand at 3", 90.0f, 60, 16, 5, {182, 143, 262, 147}, 81 + 2 * 79 + 2 * 77},
        // Straight up: the minute hand's tip (200, 59), the tail end (200, 167), a plus pen.
        {"minute hand at 0", 0.0f, 86, 22, 3, {199, 58, 201, 168}, 109 * 3 + 2},
        // One pixel wide: every point of the line and nothing else.
        {"second hand at 0", 0.0f, 92, 24, 1, {200, 53, 200, 169}, 117},
        {"second hand at 45", 45.0f, 92, 24, 1, {183, 80, 265, 162}, 83},
        // 6:30: tip (184, 203), tail end (204, 130); a steep line has one pixel per row.
        {"hour hand at 195 degrees", 195.0f, 60, 16, 1, {184, 130, 204, 203}, 74},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f = blank_frame();
        hand(f, c.angle, c.length, c.tail, c.width);
        EXPECT_EQ(ink_box(f), c.box);
        EXPECT_EQ(count_ink(f), c.pixels);
    }
}

TEST(Hand, DiscStampsHaveTheirSizes) {
    for (auto [width, pixels] : {std::pair{5, 13}, {3, 5}, {1, 1}}) {
        Frame f = blank_frame();
        stamp_disc(f, 50, 50, width);
        EXPECT_EQ(count_ink(f), pixels) << width;
    }
}

TEST(DrawClock, HandsAtThreeOClock) {
    const Frame f = clock_at(3, 0, 0);
    // Hour hand: tip (260, 145) with its 5-pixel disc reaching x 262, tail end (184, 145) to x 182.
    EXPECT_TRUE(is_black(f, 262, 145));
    EXPECT_FALSE(is_black(f, 263, 145));
    EXPECT_FALSE(is_black(f, 262, 146)) << "the disc is round, not square";
    EXPECT_TRUE(is_black(f, 261, 146));
    EXPECT_TRUE(is_black(f, 182, 145));
    EXPECT_FALSE(is_black(f, 181, 145));
    // Minute hand: plus pen ending at tip (200, 59).
    EXPECT_TRUE(is_black(f, 201, 59));
    EXPECT_FALSE(is_black(f, 201, 58));
    EXPECT_TRUE(is_black(f, 200, 58));
    // Second hand: one pixel wide, from its tail end (200, 169) up to its tip (200, 53), which
    // lies on tick mark 0.
    EXPECT_TRUE(is_black(f, 200, 57));
    EXPECT_FALSE(is_black(f, 201, 57));
    EXPECT_TRUE(is_black(f, 200, 169));
    EXPECT_FALSE(is_black(f, 200, 170));
}

TEST(DrawClock, HalfPastSixPointsTheMinuteHandDown) {
    const Frame f = clock_at(6, 30, 0);
    Frame expected_hour = blank_frame();
    hand(expected_hour, 195.0f, 60, 16, 5);
    // Minute hand tip (200, 231) with the plus pen; second hand tip stays up at (200, 53).
    EXPECT_TRUE(is_black(f, 200, 232));
    EXPECT_TRUE(is_black(f, 201, 231));
    EXPECT_FALSE(is_black(f, 200, 233));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (is_black(expected_hour, x, y)) {
                ASSERT_TRUE(is_black(f, x, y)) << x << "," << y;
            }
        }
    }
}

TEST(DrawClock, RingDotsAndTickMarks) {
    const Frame f = clock_at(3, 0, 0);
    // Ring: radius 107 to 109 only.
    EXPECT_EQ(row_text(f, 145, 88, 94), "...###.");  // x 91-93
    EXPECT_FALSE(is_black(f, 200, 35));
    EXPECT_TRUE(is_black(f, 200, 36));
    EXPECT_TRUE(is_black(f, 200, 38));
    EXPECT_FALSE(is_black(f, 200, 39));
    // The twelve lattice points of radius 102.
    for (auto [dx, dy] : {std::pair{102, 0},
                          {-102, 0},
                          {0, 102},
                          {0, -102},
                          {90, 48},
                          {90, -48},
                          {-90, 48},
                          {-90, -48},
                          {48, 90},
                          {48, -90},
                          {-48, 90},
                          {-48, -90}}) {
        EXPECT_TRUE(is_black(f, 200 + dx, 145 + dy)) << dx << "," << dy;
    }
    EXPECT_FALSE(is_black(f, 200 + 90, 145 + 47)) << "only lattice points, not a drawn circle";
    // Tick mark 0: a plus-pen line from (200, 55) to (200, 42).
    EXPECT_TRUE(is_black(f, 200, 41));
    EXPECT_FALSE(is_black(f, 200, 40)) << "between the tick and the ring";
    for (int y = 42; y <= 55; ++y) EXPECT_EQ(row_text(f, y, 198, 202), ".###.") << y;
    EXPECT_TRUE(is_black(f, 200, 56));
    // Tick mark 1 starts at radius 97, (210, 49), ends at radius 103, (211, 43): single pixels.
    EXPECT_TRUE(is_black(f, 210, 49));
    EXPECT_FALSE(is_black(f, 210, 50));
    EXPECT_TRUE(is_black(f, 211, 43));
    EXPECT_FALSE(is_black(f, 212, 43));
    EXPECT_FALSE(is_black(f, 211, 42));
}

TEST(DrawClock, EveryPixelIsDecidedByTheTime) {
    // Leftovers never show: the screen starts white. Different seconds differ only near the hands.
    Frame dirty{};
    draw_clock(dirty, at_time(3, 0, 0));
    EXPECT_EQ(first_difference(dirty, clock_at(3, 0, 0)), "");
    EXPECT_NE(first_difference(clock_at(3, 0, 0), clock_at(3, 0, 1)), "");
}

TEST(ClockDate, CenturyIsAlways20AndWeekdaysAreClamped) {
    DateTime d = at_time(9, 5, 0);
    EXPECT_EQ(clock_date_text(d), "2026-12-14 MON");
    d.year = 2105;
    d.weekday = 7;
    EXPECT_EQ(clock_date_text(d), "2005-12-14 SUN");
    d.weekday = 8;
    EXPECT_EQ(clock_date_text(d), "2005-12-14 ---");
    d.weekday = 0;
    EXPECT_EQ(clock_date_text(d), "2005-12-14 MON");
    d.year = 1970;
    d.month = 1;
    d.day = 1;
    d.weekday = 4;
    EXPECT_EQ(clock_date_text(d), "2070-01-01 THU");
}

TEST(DrawClock, DateAndTimeLines) {
    const Frame f = clock_at(9, 5, 7);
    Frame expected = blank_frame();
    clock_draw_centered(expected, 200, 12, "2026-12-14 MON", 1);
    EXPECT_EQ(first_difference(f, expected, 0, 0, 399, 30), "");
    Frame time = blank_frame();
    clock_draw_centered(time, 200, 265, "09:05:07", 3);
    EXPECT_EQ(first_difference(f, time, 0, 258, 399, 299), "");
    // 14 characters of 6 pixels centred on 200: the first cell starts at 158.
    EXPECT_EQ(ink_box(expected).x0, 158);
}

TEST(ClockDrawCentered, GlyphRowsCellsAndUnknownBytes) {
    Frame one = blank_frame();
    clock_draw_centered(one, 3, 0, "1", 1);  // x0 = 3 - 3 = 0
    EXPECT_EQ(row_text(one, 0, 0, 5), "..#...");
    EXPECT_EQ(row_text(one, 1, 0, 5), ".##...");
    EXPECT_EQ(row_text(one, 6, 0, 5), ".###..");

    Frame two = blank_frame();
    clock_draw_centered(two, 6, 10, "1", 2);  // x0 = 6 - 6 = 0, 2 x 2 blocks
    EXPECT_EQ(row_text(two, 10, 0, 11), "....##......");
    EXPECT_EQ(row_text(two, 11, 0, 11), "....##......");
    EXPECT_EQ(row_text(two, 12, 0, 11), "..####......");

    // B is not in the font: a blank cell, the rest keeps its place.
    Frame with_b = blank_frame(), with_space = blank_frame();
    clock_draw_centered(with_b, 200, 100, "1B1", 3);
    clock_draw_centered(with_space, 200, 100, "1 1", 3);
    EXPECT_EQ(first_difference(with_b, with_space), "");
    EXPECT_FALSE(clock_glyph('B'));
    EXPECT_TRUE(clock_glyph('W'));
}

}  // namespace
}  // namespace tavro

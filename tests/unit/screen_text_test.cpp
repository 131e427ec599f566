// The 16 x 16 font and the text layouts: cells, scales, clipping and code-point counting.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/screen/font16.hpp"
#include "core/screen/text.hpp"
#include "screen_test_support.hpp"

namespace tavro {
namespace {

using namespace test_support;

TEST(Glyphs, TableIsSortedAndAsciiSitsInTheLeftHalf) {
    ASSERT_EQ(GLYPHS.size(), 372u);
    for (std::size_t i = 1; i < GLYPHS.size(); ++i) EXPECT_LT(GLYPHS[i - 1].code_point, GLYPHS[i].code_point);
    for (std::uint32_t c = 0x20; c <= 0x7E; ++c) {
        const Glyph* g = find_glyph(c);
        ASSERT_NE(g, nullptr) << c;
        for (int r = 0; r < 16; ++r) EXPECT_EQ(g->bitmap[2 * r + 1], 0) << "U+" << std::hex << c;
    }
    EXPECT_EQ(GLYPHS[95].code_point, 0x3001u);
    EXPECT_EQ(GLYPHS[370].code_point, 0xFF09u);
    EXPECT_EQ(GLYPHS[371].code_point, 0xFF0Cu);
    for (char32_t absent : {U'\x1F', U'\x7F', U'é', U'😀', U'好', char32_t{0x3000}, char32_t{0xFFFF}}) {
        EXPECT_EQ(find_glyph(absent), nullptr) << static_cast<std::uint32_t>(absent);
    }
}

// The glyphs come from GNU Unifont as installed: spot-check two against the .hex source.
TEST(Glyphs, ShapesComeFromUnifont) {
    std::ifstream hex("/usr/share/unifont/unifont.hex");
    ASSERT_TRUE(hex) << "GNU Unifont is installed with the build dependencies";
    std::map<std::uint32_t, std::string> wanted{{0x41, ""}, {0x8DD1, ""}};
    for (std::string line; std::getline(hex, line);) {
        const auto colon = line.find(':');
        const auto cp = static_cast<std::uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
        if (wanted.count(cp)) wanted[cp] = line.substr(colon + 1);
    }
    auto hex_of = [](const Glyph& g, bool ascii) {
        std::ostringstream s;
        for (int i = 0; i < 32; ++i) {
            if (ascii && i % 2 == 1) continue;
            s << std::uppercase << std::hex << (g.bitmap[i] >> 4) << (g.bitmap[i] & 0xF);
        }
        return s.str();
    };
    EXPECT_EQ(hex_of(*find_glyph(U'A'), true), wanted[0x41]);
    EXPECT_EQ(hex_of(*find_glyph(U'跑'), false), wanted[0x8DD1]);
}

TEST(Glyphs, CoverEveryGlossOfTheWordList) {
    for (std::u32string gloss :
         {U"跑，赛跑，奔跑，奔跑的路程，趋向，流出，运转时间，连续", U"幕，银幕，屏风，掩蔽物，屏蔽，筛子",
          U"英语", U"完整的事物，整体，整数", U"易变的事物，变数，可变物，变量", U"、）"}) {
        for (char32_t c : gloss) EXPECT_NE(find_glyph(c), nullptr) << static_cast<std::uint32_t>(c);
    }
}

TEST(DrawText16, LetterStaysInItsCellAndThePenAdvances16) {
    const Frame a = text_at(0, 0, "A", 1);
    const Box box = ink_box(a);
    ASSERT_FALSE(box.empty());
    EXPECT_GE(box.x0, 0);
    EXPECT_LE(box.x1, 7);
    EXPECT_GE(box.y0, 0);
    EXPECT_LE(box.y1, 15);

    // "AA" is A at 0 and A at 16.
    Frame two = text_at(16, 0, "A", 1);
    draw_text16(two, 0, 0, "A", 1);
    EXPECT_EQ(first_difference(text_at(0, 0, "AA", 1), two), "");
}

TEST(DrawText16, ScaleTurnsEveryFontPixelIntoABlock) {
    const Frame one = text_at(0, 0, "W", 1);
    for (int scale : {2, 3}) {
        SCOPED_TRACE(scale);
        const Frame big = text_at(0, 0, "Wx", scale);
        for (int y = 0; y < 16 * scale; ++y) {
            for (int x = 0; x < 16 * scale; ++x) {
                ASSERT_EQ(is_black(big, x, y), is_black(one, x / scale, y / scale)) << x << "," << y;
            }
        }
        // The second letter starts a 16 * scale cell further on.
        EXPECT_EQ(first_difference(big,
                                   [&] {
                                       Frame f = text_at(16 * scale, 0, "x", scale);
                                       draw_text16(f, 0, 0, "W", scale);
                                       return f;
                                   }()),
                  "");
    }
}

TEST(DrawText16, MissingAndControlCharactersLeaveBlankCells) {
    Frame expected = text_at(0, 0, "a", 1);
    draw_text16(expected, 32, 0, "b", 1);
    // é and the emoji are not in the font; \n and \t are control characters; 0xFF is broken UTF-8.
    for (std::string text : {"a b",
                             "a\xC3\xA9"
                             "b",
                             "a\nb", "a\tb",
                             "a\xF0\x9F\x98\x80"
                             "b",
                             "a\xFF"
                             "b"}) {
        EXPECT_EQ(first_difference(text_at(0, 0, text, 1), expected), "") << text;
    }
}

TEST(DrawText16, ClipsPixelByPixelAtEveryEdge) {
    // x = -8: only the right half of the first cell shows; ASCII ink is in the left half, so the
    // first M vanishes and the second lands at x = 8.
    const Frame left = text_at(-8, 100, "MM", 1);
    Frame second_only = text_at(8, 100, "M", 1);
    EXPECT_EQ(first_difference(left, second_only), "");

    // A CJK glyph uses both halves: at x = -8 its columns 8-15 appear at x 0-7.
    const Frame cjk = text_at(100, 100, "跑", 1);
    const Frame cjk_left = text_at(-8, 100, "跑", 1);
    for (int y = 100; y < 116; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(is_black(cjk_left, x, y), is_black(cjk, 108 + x, y));
    }
    EXPECT_EQ(count_ink(cjk_left, 8, 0, 399, 299), 0);

    // x = 392: only columns 0-7 of the first cell, nothing after it, nothing wrapped.
    const Frame right = text_at(392, 100, "跑跑", 1);
    for (int y = 100; y < 116; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(is_black(right, 392 + x, y), is_black(cjk, 100 + x, y));
    }
    EXPECT_EQ(count_ink(right, 0, 0, 391, 299), 0);

    // y = 290: glyph rows 0-9 only.
    const Frame bottom = text_at(100, 290, "跑", 1);
    for (int y = 290; y < 300; ++y) {
        for (int x = 100; x < 116; ++x) EXPECT_EQ(is_black(bottom, x, y), is_black(cjk, x, y - 190));
    }
    EXPECT_EQ(count_ink(bottom), count_ink(cjk, 100, 100, 115, 109));

    // y = -6: glyph rows 6-15 at rows 0-9.
    const Frame top = text_at(100, -6, "跑", 1);
    for (int y = 0; y < 10; ++y) {
        for (int x = 100; x < 116; ++x) EXPECT_EQ(is_black(top, x, y), is_black(cjk, x, y + 106));
    }
    EXPECT_EQ(count_ink(top), count_ink(cjk, 100, 106, 115, 115));

    // Scaled cells partly off the left and top edges keep their visible blocks: at scale 3 a
    // cell is 48 pixels wide, so at (-40, -24) its columns 40-47 and rows 24-47 show.
    const Frame big = text_at(100, 100, "跑", 3);
    const Frame big_corner = text_at(-40, -24, "跑", 3);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(is_black(big_corner, x, y), is_black(big, 140 + x, 124 + y));
    }
    EXPECT_GT(count_ink(big_corner), 0);
    EXPECT_EQ(count_ink(big_corner), count_ink(big, 140, 124, 147, 147));
    // Cells wholly left of the frame still move the pen.
    EXPECT_EQ(first_difference(text_at(-48 * 3 - 40, -24, "跑跑跑跑", 3), big_corner), "");

    // Far outside: nothing drawn, nothing written out of bounds.
    EXPECT_EQ(count_ink(text_at(-100000, -5, "跑跑", 3)), 0);
    EXPECT_EQ(count_ink(text_at(0, 300, "A", 1)), 0);
    EXPECT_EQ(count_ink(text_at(INT32_MAX, INT32_MAX, "A", 3)), 0);
    EXPECT_EQ(count_ink(text_at(INT32_MIN, INT32_MIN, "A", 3)), 0);
}

TEST(DrawText16, NeverPaintsWhite) {
    Frame f{};  // all ink
    draw_text16(f, 0, 0, "A跑", 2);
    EXPECT_EQ(count_ink(f), kWidth * kHeight);
}

TEST(DrawMessage, CentresTitleAndMessageOnAWhiteScreen) {
    Frame f{};  // leftovers of another screen
    draw_message(f, "Unknown", "Not a TAVRO image");
    Frame expected = text_at(88, 120, "Unknown", 2);
    draw_text16(expected, 64, 160, "Not a TAVRO image", 1);
    EXPECT_EQ(first_difference(f, expected), "");

    // Code points, not bytes: 2 Chinese characters centre like 2 letters.
    Frame cjk = blank_frame();
    draw_message(cjk, "英语", "英语");
    Frame cjk_expected = text_at(200 - 32, 120, "英语", 2);
    draw_text16(cjk_expected, 200 - 16, 160, "英语", 1);
    EXPECT_EQ(first_difference(cjk, cjk_expected), "");
}

TEST(DrawMessage, WideMessageKeepsItsMiddle) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    Frame f = blank_frame();
    draw_message(f, "", thirty);
    EXPECT_EQ(first_difference(f, text_at(-40, 160, thirty, 1)), "");
    EXPECT_EQ(count_ink(f, 0, 0, 399, 159), 0) << "an empty title draws nothing";
}

struct WrapCase {
    std::string name;
    std::string text;
    std::uint32_t max_chars;
    std::uint32_t expected_return;
    std::string line1, line2;
};

TEST(DrawWrapped, CutsIntoAtMostTwoLinesByCodePoint) {
    const std::string s23(23, 'x'), s24(24, 'y'),
        s60 = std::string(23, 'a') + std::string(23, 'b') + std::string(14, 'c');
    std::string cjk30;
    for (int i = 0; i < 30; ++i) cjk30 += "跑";
    std::string cjk23, cjk7;
    for (int i = 0; i < 23; ++i) cjk23 += "跑";
    for (int i = 0; i < 7; ++i) cjk7 += "跑";
    const std::vector<WrapCase> cases = {
        {"23 fits one line", s23, 23, 100 + 20, s23, ""},
        {"24 spills one", s24, 23, 100 + 40, std::string(23, 'y'), "y"},
        {"60 drops 14", s60, 23, 100 + 40, std::string(23, 'a'), std::string(23, 'b')},
        {"code points not bytes", cjk30, 23, 100 + 40, cjk23, cjk7},
        {"newlines only", "\n\n\n", 23, 100, "", ""},
        {"empty", "", 23, 100, "", ""},
        {"control characters dropped, not breaks", "a\nb", 23, 100 + 20, "ab", ""},
        {"a line may begin with a space", "abc def", 3, 100 + 40, "abc", " de"},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f = blank_frame();
        EXPECT_EQ(draw_wrapped(f, c.text, 100, c.max_chars, 20), c.expected_return);
        Frame expected = text_at(8, 100, c.line1, 1);
        draw_text16(expected, 8, 120, c.line2, 1);
        EXPECT_EQ(first_difference(f, expected), "");
    }
}

TEST(DrawWrapped, KeepsAtMost256CodePoints) {
    // With max_chars 245 the second line holds kept code points 245-255: four of the ten Zs are
    // past the 256th and never drawn.
    const std::string text = std::string(250, 'a') + std::string(10, 'Z');
    Frame f = blank_frame();
    EXPECT_EQ(draw_wrapped(f, text, 10, 245, 20), 50u);
    Frame expected = text_at(8, 10, std::string(245, 'a'), 1);
    draw_text16(expected, 8, 30, "aaaaaZZZZZZ", 1);
    EXPECT_EQ(first_difference(f, expected), "");
}

}  // namespace
}  // namespace tavro

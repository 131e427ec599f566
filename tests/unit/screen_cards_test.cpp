// The word card and the study card: header, headword scale, definition layout, rules and footer.
#include <gtest/gtest.h>

#include "core/screen/datetime.hpp"
#include "core/screen/layout.hpp"
#include "core/screen/screens.hpp"
#include "core/screen/text.hpp"
#include "screen_test_support.hpp"

namespace tavro {
namespace {

using namespace test_support;

// Checks the two cards pixel by pixel against frames put together here from plain text drawing.
// word_card and study_card supply fixed status text and this fixed time, so a test varies only the
// texts and, for the word card, the counter. first_difference compares a rectangle, or the whole
// frame when none is given, and returns an empty string when both sides agree. The horizontal
// rules are checked on their own through is_rule, so the compared rectangles leave those rows out.
const DateTime kMorning = [] {
    DateTime d;
    d.year = 2026;
    d.month = 12;
    d.day = 14;
    d.weekday = 1;
    d.hour = 9;
    d.minute = 5;
    return d;
}();

// The index counts from 0 while the card shows it from 1: index 0 of 60 reads 1/60.
Frame word_card(std::string_view word, std::string_view definition, std::uint64_t index = 0,
                std::uint64_t total = 60) {
    // A zeroed frame is all ink, so the comparisons also show that the card clears what was there
    // before.
    Frame f{};
    draw_word_card(f, word, definition, index, total, "WiFi OK  SYNC OK", kMorning);
    return f;
}

Frame study_card(std::string_view word, std::string_view definition, std::string_view example = "") {
    Frame f{};
    draw_study_card(f, word, definition, example, "PLAY UK ...", 0, 60, kMorning);
    return f;
}

// A rule is black from x 4 to x 396 and white outside: 4 + 393 + 3 = 400 columns.
bool is_rule(const Frame& f, int y) {
    return row_text(f, y, 0, 399) == std::string(4, '.') + std::string(393, '#') + std::string(3, '.');
}

TEST(Headword, ScaleFollowsLength) {
    struct Case {
        std::string word;
        int scale;
    };
    // The steps lie at 7 to 8 and 11 to 12 characters. The Chinese words show that characters are
    // counted, not bytes: seven of them are 21 bytes and still get scale 3.
    for (const Case& c : {Case{"abcdefg", 3}, Case{"abcdefgh", 2}, Case{"abcdefghijk", 2}, Case{"abcdefghijkl", 1},
                          Case{"跑跑跑跑跑跑跑", 3}, Case{"跑跑跑跑跑跑跑跑", 2}}) {
        SCOPED_TRACE(c.word);
        // Works for these cases only: the ASCII words have at most 12 bytes, and the Chinese ones
        // have 21 or 24 at three bytes per character.
        const int n = static_cast<int>(c.word.size() <= 12 ? c.word.size() : c.word.size() / 3);
        // A character is 16 pixels wide per scale step, so 7 characters at scale 3 take 336 and
        // start at (400 - 336) / 2 = 32.
        const int x = (400 - 16 * c.scale * n) / 2;
        EXPECT_EQ(first_difference(word_card(c.word, ""), text_at(x, 52, c.word, c.scale), 0, 28, 399, 131), "");
        EXPECT_EQ(first_difference(study_card(c.word, "x"), text_at(x, 40, c.word, c.scale), 0, 25, 399, 99), "");
    }
    // More than 25 characters start left of the frame and keep their middle.
    const std::string long_word(30, 'm');
    // 30 characters take 480 pixels, and (400 - 480) / 2 = -40 cuts two and a half of them on each
    // side.
    EXPECT_EQ(first_difference(word_card(long_word, ""), text_at(-40, 52, long_word, 1), 0, 28, 399, 131), "");
}

TEST(WordCard, FixedLayout) {
    const Frame f = word_card("run", "");
    for (int row : {26, 27, 214, 215, 264, 265}) EXPECT_TRUE(is_rule(f, row)) << row;
    EXPECT_FALSE(is_rule(f, 25));
    EXPECT_FALSE(is_rule(f, 28));

    Frame expected = blank_frame();
    draw_text16(expected, 8, 6, "LexiconRounds", 1);
    // Four characters of 16 pixels end at x 392, leaving a margin of 8.
    draw_text16(expected, 392 - 16 * 4, 6, "1/60", 1);
    draw_text16(expected, 184, 132, "--", 1);
    draw_text16(expected, 8, 224, "WiFi OK  SYNC OK", 1);
    draw_text16(expected, 8, 274, "09:05  12-14", 1);
    // These bands lie between the rules; rows 28 to 115 hold the headword, which has its own test.
    for (auto [y0, y1] : {std::pair{0, 25}, {116, 213}, {216, 263}, {266, 299}}) {
        EXPECT_EQ(first_difference(f, expected, 0, y0, 399, y1), "") << y0;
    }
}

TEST(WordCard, CounterIsRightAligned) {
    // Starting at x 220 leaves out the title, whose 13 characters end before x 216.
    EXPECT_EQ(first_difference(word_card("x", "", 59, 60), text_at(312, 6, "60/60", 1), 220, 0, 399, 25), "");
    EXPECT_EQ(first_difference(word_card("x", "", 8, 60), text_at(328, 6, "9/60", 1), 220, 0, 399, 25), "");
}

TEST(WordCard, DefinitionLinesOf23CentredAndCapped) {
    const std::string gloss = "跑，赛跑，奔跑，奔跑的路程，趋向，流出，运转时间，连续";  // 27 code points
    Frame expected = blank_frame();
    draw_text16(expected, 16, 132, "跑，赛跑，奔跑，奔跑的路程，趋向，流出，运转时", 1);  // 23 -> x 16
    draw_text16(expected, 168, 152, "间，连续", 1);                                       // 4 -> x 168
    EXPECT_EQ(first_difference(word_card("run", gloss), expected, 0, 132, 399, 213), "");

    // Control characters are dropped before cutting; past 128 code points nothing is drawn.
    EXPECT_EQ(first_difference(word_card("run", "a\nb\tc"), text_at(176, 132, "abc", 1), 0, 116, 399, 213), "");
    const std::string a128(128, 'a');
    Frame six_lines = word_card("w", a128);
    EXPECT_EQ(first_difference(six_lines, word_card("w", a128 + "zzzz")), "");
    // The sixth line (128 - 5 * 23 = 13 characters) sits at y 232, over the status strip (which
    // ends on row 239).
    EXPECT_EQ(first_difference(
                  six_lines,
                  [] {
                      // 13 characters take 208 pixels, so x is (400 - 208) / 2 = 96, and five line
                      // steps of 20 below 132 give y 232. Only the rows from 240 are compared, as
                      // the strip covers the ones above.
                      Frame f = text_at(96, 232, std::string(13, 'a'), 1);
                      draw_rule(f, 264);
                      draw_rule(f, 265);
                      return f;
                  }(),
                  0, 240, 399, 247),
              "");
}

TEST(StudyCard, MissingDefinitionAndExample) {
    const Frame f = study_card("screen", "");
    for (int row : {23, 24, 126, 232, 233, 264, 265}) EXPECT_TRUE(is_rule(f, row)) << row;
    Frame expected = blank_frame();
    draw_text16(expected, 8, 4, "LexiconRounds", 1);
    draw_text16(expected, 312 + 16, 4, "1/60", 1);
    draw_text16(expected, 80, 100, "(no definition)", 1);
    draw_text16(expected, 104, 132, "(no example)", 1);
    draw_text16(expected, 8, 240, "PLAY UK ...", 1);
    draw_text16(expected, 272, 240, "BTN:NEXT", 1);
    draw_text16(expected, 8, 274, "09:05  12-14", 1);
    for (auto [y0, y1] : {std::pair{0, 22}, {100, 125}, {127, 231}, {234, 263}, {266, 299}}) {
        EXPECT_EQ(first_difference(f, expected, 0, y0, 399, y1), "") << y0;
    }
}

TEST(StudyCard, WrappedDefinitionMovesSeparatorAndExample) {
    const std::string thirty(30, 'd');
    const Frame f = study_card("w", thirty);
    // The second definition line pushes the separator down by 20, from 126 to 146, and the example
    // from 132 to 152.
    EXPECT_TRUE(is_rule(f, 146));
    EXPECT_FALSE(is_rule(f, 126));
    Frame expected = text_at(8, 100, std::string(23, 'd'), 1);
    draw_text16(expected, 8, 120, std::string(7, 'd'), 1);
    draw_text16(expected, 104, 152, "(no example)", 1);
    EXPECT_EQ(first_difference(f, expected, 0, 100, 399, 145), "");
    EXPECT_EQ(first_difference(f, expected, 0, 147, 399, 231), "");

    // A one-line definition and a two-line example: separator on 126, example lines 19 apart.
    const Frame g = study_card("w", "short", std::string(30, 'e'));
    EXPECT_TRUE(is_rule(g, 126));
    // Example lines hold 24 characters, one more than definition lines: 24 * 16 = 384 fills the
    // width between margins of 8.
    Frame example = text_at(8, 132, std::string(24, 'e'), 1);
    draw_text16(example, 8, 151, std::string(6, 'e'), 1);
    EXPECT_EQ(first_difference(g, example, 0, 127, 399, 231), "");
}

TEST(Cards, FooterText) {
    EXPECT_EQ(footer_text(kMorning), "09:05  12-14");
    DateTime d = kMorning;
    d.hour = 23;
    d.minute = 59;
    d.month = 1;
    d.day = 31;
    EXPECT_EQ(footer_text(d), "23:59  01-31");
}

}  // namespace
}  // namespace tavro

/*
 * Draws two full-screen cards for one word, each on a fixed grid of rows. Both wipe the frame
 * first, then work down it: title and counter, headword, texts, status and time footer. The word
 * card cuts the definition into centred lines itself; the study card leaves the breaking to
 * draw_wrapped and places the example by what that call returns for the definition.
 */
#include <string>

#include "core/screen/code_points.hpp"
#include "core/screen/layout.hpp"
#include "core/screen/screen_texts.hpp"
#include "core/screen/screens.hpp"
#include "core/screen/text.hpp"

namespace tavro {

namespace {

// At 23 to a line this gives at most six lines, the last of 13 code points at y = 232.
constexpr std::size_t kDefinitionKept = 128;
constexpr std::size_t kDefinitionLine = 23;

// Every line of the definition, centred, 20 pixels apart; long ones run over what follows.
void draw_definition_lines(Frame& frame, std::string_view definition) {
    // Control characters go before the emptiness test, so a definition of newlines alone gets the
    // placeholder too.
    const std::u32string kept = printable_code_points(definition, kDefinitionKept);
    if (kept.empty()) {
        draw_text16(frame, 184, 132, kWordCardNoDefinition, 1);
        return;
    }
    std::int32_t y = 132;
    for (std::size_t at = 0; at < kept.size(); at += kDefinitionLine, y += 20) {
        const std::u32string_view line = std::u32string_view(kept).substr(at, kDefinitionLine);
        draw_text16(frame, centred_x(line.size(), 16), y, to_utf8(line), 1);
    }
}

}  // namespace

void draw_word_card(Frame& frame, std::string_view word, std::string_view definition, std::uint64_t index,
                    std::uint64_t total, std::string_view status, const DateTime& now) {
    clear_white(frame);
    draw_text16(frame, 8, 6, kCardTitle, 1);
    draw_counter(frame, index, total, 6);
    draw_double_rule(frame, 26);
    draw_headword(frame, word, 52);
    draw_definition_lines(frame, definition);
    draw_double_rule(frame, 214);
    draw_text16(frame, 8, 224, status, 1);
    draw_double_rule(frame, 264);
    draw_text16(frame, 8, 274, footer_text(now), 1);
}

void draw_study_card(Frame& frame, std::string_view word, std::string_view definition, std::string_view example,
                     std::string_view status, std::uint64_t index, std::uint64_t total, const DateTime& now) {
    clear_white(frame);
    draw_text16(frame, 8, 4, kCardTitle, 1);
    draw_counter(frame, index, total, 4);
    draw_double_rule(frame, 23);
    draw_headword(frame, word, 40);

    std::uint32_t s = 126;
    if (!definition.empty()) {
        s = draw_wrapped(frame, definition, 100, 23, 20) + 6;
    } else {
        draw_text16(frame, 80, 100, kStudyCardNoDefinition, 1);
    }
    // Tested while still unsigned, so a value too large for int never reaches the cast.
    if (s < kHeight) draw_rule(frame, static_cast<int>(s));
    // Without a definition the rule is on row 126 and the example starts at 132.
    const std::uint32_t example_y = s + 6;
    if (!example.empty()) {
        draw_wrapped(frame, example, example_y, 24, 19);
    } else {
        draw_text16(frame, 104, static_cast<std::int32_t>(example_y), kStudyCardNoExample, 1);
    }

    // From here down the rows are fixed, however far the example ran.
    draw_double_rule(frame, 232);
    draw_text16(frame, 8, 240, status, 1);
    draw_text16(frame, 272, 240, kStudyCardNextKey, 1);
    draw_double_rule(frame, 264);
    draw_text16(frame, 8, 274, footer_text(now), 1);
}

}  // namespace tavro

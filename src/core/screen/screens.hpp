#pragma once
// The device screens. Each paints a whole frame from its arguments alone: white first, then ink.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/screen/datetime.hpp"
#include "core/screen/frame.hpp"

namespace tavro {

// The round clock: date line, ring, dots, tick marks, numerals, three hands, time line.
void draw_clock(Frame& frame, const DateTime& now);

// The word carousel's card: header with counter, headword, the definition centred in lines of
// 23 code points (at most 128 kept), status strip and time footer.
void draw_word_card(Frame& frame, std::string_view word, std::string_view definition, std::uint64_t index,
                    std::uint64_t total, std::string_view status, const DateTime& now);

// The study player's card: header, headword, definition and example wrapped in two lines each,
// playback status with "BTN:NEXT", time footer.
void draw_study_card(Frame& frame, std::string_view word, std::string_view definition, std::string_view example,
                     std::string_view status, std::uint64_t index, std::uint64_t total, const DateTime& now);

// The clock's date line, e.g. "2026-12-14 MON": the century is always 20, a weekday above 7
// reads "---" and 0 counts as Monday.
std::string clock_date_text(const DateTime& now);

}  // namespace tavro

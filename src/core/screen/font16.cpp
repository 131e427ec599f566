/*
 * Holds the glyph table and finds a character's glyph in it by halving the range.
 */
#include "core/screen/font16.hpp"

namespace tavro {

const std::array<Glyph, kGlyphCount> GLYPHS = {{
#include "core/screen/font16_glyphs.inc"
}};

const Glyph* find_glyph(char32_t code_point) {
    std::size_t lo = 0, hi = GLYPHS.size();
    // A match can only lie in [lo, hi); 372 glyphs take at most nine probes.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const std::uint32_t probe = GLYPHS[mid].code_point;
        if (probe == code_point) return &GLYPHS[mid];
        if (probe > code_point) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

}  // namespace tavro

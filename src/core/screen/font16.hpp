#pragma once
// The built-in 16 x 16 bitmap font of the device screens (glyph shapes from GNU Unifont).
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavro {

// One character: 16 rows of 2 bytes, top row first; the first byte of a row holds columns 0-7,
// the second columns 8-15; bit 7 is the leftmost column and a set bit is ink. ASCII shapes are
// 8 columns wide and leave every second byte zero.
struct Glyph {
    std::array<std::uint8_t, 32> bitmap;
    std::uint32_t code_point;
};
static_assert(sizeof(Glyph) == 36, "a glyph record is 36 bytes");

inline constexpr std::size_t kGlyphCount = 372;

// Sorted by strictly ascending code point: printable ASCII, then 、, the CJK ideographs of the
// built-in glosses and screens, ）and ，(src/core/screen/font16_codepoints.txt).
extern const std::array<Glyph, kGlyphCount> GLYPHS;

// Binary search over GLYPHS; nullptr when the font lacks the character.
const Glyph* find_glyph(char32_t code_point);

}  // namespace tavro

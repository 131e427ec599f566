#pragma once
// What each PNG backend supplies (png_libpng.cpp on Linux, png_zlib.cpp where there is no libpng);
// encode_png_gray8 in png.cpp checks the arguments once for both.
#include <cstdint>
#include <span>
#include <vector>

#include "core/screen/png.hpp"

namespace tavro {

// Appends the whole PNG of a width x height gray image to `out`. The caller has checked that
// both sides are positive and `gray` holds exactly width * height bytes. False when the encoder
// ran out of memory; `out` may then hold a part.
bool write_png_gray8(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> gray, std::uint32_t width,
                     std::uint32_t height, PngFilter filter, PngCompression compression);

}  // namespace tavro

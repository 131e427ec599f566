#pragma once
// The frame as the page sees it: an 8-bit grayscale PNG, Base64-encoded.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/screen/frame.hpp"

namespace tavro {

// Row filter written into every PNG row. The frame's rows repeat a lot from one row to the next,
// so "up" helps on real screens; see bench/screen_bench.cpp for the measurement behind the default.
enum class PngFilter { None, Up };

// A PNG of a width x height 8-bit grayscale image (gray.size() must be width * height), no
// interlace, zlib level 1 with run-length strategy: this runs ten times a second. Only running
// out of memory can make it fail, which gives an empty vector.
std::vector<std::uint8_t> encode_png_gray8(std::span<const std::uint8_t> gray, int width, int height,
                                           PngFilter filter = PngFilter::Up);

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// What the View carries under "png": the frame as a Base64 PNG, without any "data:" prefix.
std::string frame_png_base64(const Frame& frame);

}  // namespace tavro

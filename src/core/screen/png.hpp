#pragma once
// The frame as the page sees it: an 8-bit grayscale PNG, Base64-encoded.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/screen/frame.hpp"

namespace tavro {

// Row filter written into every PNG row. "none" is the default: "up" makes typical screens only
// 8-12 % smaller (3.1 KB against 3.4 KB for the clock) for about a quarter more encoding work, and
// noise both larger and slower (bench/screen_bench.cpp).
enum class PngFilter { None, Up };

// Runs suit screens (long stretches of paper); a screen full of fine detail, where runs are
// rare, encodes about 40 % faster with Huffman coding alone at the same size.
enum class PngCompression { Runs, HuffmanOnly };

// A PNG of a width x height 8-bit grayscale image (gray.size() must be width * height), no
// interlace, zlib level 1 with run-length strategy: this runs ten times a second. Only running
// out of memory can make it fail, which gives an empty vector.
std::vector<std::uint8_t> encode_png_gray8(std::span<const std::uint8_t> gray, int width, int height,
                                           PngFilter filter = PngFilter::None,
                                           PngCompression compression = PngCompression::Runs);

// Huffman-only when more than half the frame's bytes mix ink and paper.
PngCompression compression_for(const Frame& frame);

// What the View carries under "png": the frame as a Base64 PNG, without any "data:" prefix.
std::string frame_png_base64(const Frame& frame);

}  // namespace tavro

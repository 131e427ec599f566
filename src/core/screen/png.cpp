/*
 * Turns a frame into Base64 PNG text: its bits become gray bytes, its amount of detail picks the
 * compression, and write_png_gray8 does the encoding. Failure travels as an empty vector.
 */
#include "core/screen/png.hpp"

#include "core/common/base64.hpp"
#include "core/screen/png_writer.hpp"

namespace tavro {
namespace {

// Half the gray image: every real screen compresses far below this, so the buffer never regrows.
constexpr std::size_t kPngReserve = 60000;

}  // namespace

std::vector<std::uint8_t> encode_png_gray8(std::span<const std::uint8_t> gray, int width, int height,
                                           PngFilter filter, PngCompression compression) {
    std::vector<std::uint8_t> out;
    // Signs are checked before the casts, which would turn a negative side into a huge size.
    if (width <= 0 || height <= 0 ||
        gray.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return out;
    }
    out.reserve(kPngReserve);
    if (!write_png_gray8(out, gray, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), filter,
                         compression)) {
        // A failed writer may leave part of a PNG behind; callers get nothing instead.
        out.clear();
    }
    return out;
}

PngCompression compression_for(const Frame& frame) {
    std::size_t mixed = 0;
    // Any value but 0x00 and 0xFF holds both colours; of 15000 bytes, 7501 such choose
    // HuffmanOnly, 7500 still Runs.
    for (std::uint8_t byte : frame) mixed += byte != 0x00 && byte != 0xFF;
    return mixed * 2 > frame.size() ? PngCompression::HuffmanOnly : PngCompression::Runs;
}

std::string frame_png_base64(const Frame& frame) {
    const std::vector<std::uint8_t> gray = frame_to_gray8(frame);
    const std::vector<std::uint8_t> png =
        encode_png_gray8(gray, kWidth, kHeight, PngFilter::None, compression_for(frame));
    return base64_encode(png);
}

}  // namespace tavro

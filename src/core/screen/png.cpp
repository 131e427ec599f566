#include "core/screen/png.hpp"

#include "core/common/base64.hpp"

namespace tavro {

PngCompression compression_for(const Frame& frame) {
    std::size_t mixed = 0;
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

#include "core/screen/frame.hpp"

namespace tavro {

std::vector<std::uint8_t> frame_to_gray8(const Frame& frame) {
    std::vector<std::uint8_t> gray(kGrayBytes);
    std::uint8_t* out = gray.data();
    // Byte by byte: each bit spreads to 0x00 or 0xFF, then OR 0x18 lifts ink to its gray.
    for (std::uint8_t byte : frame) {
        for (int bit = 7; bit >= 0; --bit) {
            const auto on = static_cast<std::uint8_t>(0u - ((byte >> bit) & 1u));
            *out++ = static_cast<std::uint8_t>(on | kGrayInk);
        }
    }
    return gray;
}

}  // namespace tavro

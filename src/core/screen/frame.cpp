#include "core/screen/frame.hpp"

#include <cstring>

namespace tavro {

namespace {

// The eight gray bytes of each frame byte, leftmost pixel first: one table lookup per 8 pixels.
struct GrayTable {
    std::array<std::array<std::uint8_t, 8>, 256> rows{};
    constexpr GrayTable() {
        for (unsigned byte = 0; byte < 256; ++byte)
            for (int bit = 0; bit < 8; ++bit) rows[byte][bit] = (byte >> (7 - bit)) & 1u ? kGrayWhite : kGrayInk;
    }
};
constexpr GrayTable kGrayTable;

}  // namespace

std::vector<std::uint8_t> frame_to_gray8(const Frame& frame) {
    std::vector<std::uint8_t> gray(kGrayBytes);
    std::uint8_t* out = gray.data();
    for (std::uint8_t byte : frame) {
        std::memcpy(out, kGrayTable.rows[byte].data(), 8);
        out += 8;
    }
    return gray;
}

}  // namespace tavro

#pragma once
// The device's e-paper screen as a 1-bit frame: 400 x 300 pixels, rows of 50 bytes from the top,
// the most significant bit of a byte is its leftmost pixel, a set bit is white paper.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro {

inline constexpr int kWidth = 400, kHeight = 300;
inline constexpr std::size_t kRowBytes = 50;
inline constexpr std::size_t kFrameBytes = 15000;
inline constexpr std::size_t kGrayBytes = 120000;

using Frame = std::array<std::uint8_t, kFrameBytes>;

// Gray levels of the exported images: ink is a very dark gray, not pure black.
inline constexpr std::uint8_t kGrayWhite = 0xFF;
inline constexpr std::uint8_t kGrayInk = 0x18;

inline constexpr Frame blank_frame() {
    Frame f{};
    for (auto& b : f) b = 0xFF;
    return f;
}

inline void clear_white(Frame& f) { f.fill(0xFF); }

inline constexpr bool in_frame(long long x, long long y) { return x >= 0 && x < kWidth && y >= 0 && y < kHeight; }

// Blackens one pixel; pixels outside the frame are skipped, so callers may draw past its edges.
inline void set_black(Frame& f, long long x, long long y) {
    if (!in_frame(x, y)) return;
    f[static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x) / 8] &=
        static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
}

// Outside the frame counts as white paper.
inline bool is_black(const Frame& f, long long x, long long y) {
    if (!in_frame(x, y)) return false;
    return (f[static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x) / 8] & (0x80u >> (x % 8))) ==
           0;
}

// One byte per pixel, rows top to bottom: 0xFF for white, 0x18 for ink. Always 120000 bytes.
std::vector<std::uint8_t> frame_to_gray8(const Frame& frame);

}  // namespace tavro

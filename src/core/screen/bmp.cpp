/*
 * Builds a BMP file in memory from a frame's gray values and writes it out whole. Header fields
 * that aren't set stay zero from the initial fill.
 */
#include "core/screen/bmp.hpp"

#include "core/platform/file_write.hpp"

namespace tavro {

namespace {

// BMP rows must be a multiple of 4 bytes long; with 4 bytes per pixel they are, without padding.
constexpr std::size_t kBmpRowBytes = 4 * kWidth;

void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// BMP numbers are little-endian: 480054 is stored as the bytes 36 53 07 00 in hex.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> bmp_bytes(const Frame& frame) {
    std::vector<std::uint8_t> b(kBmpFileBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    put_u32(b, 2, static_cast<std::uint32_t>(kBmpFileBytes));
    put_u32(b, 10, static_cast<std::uint32_t>(kBmpHeaderBytes));
    put_u32(b, 14, 40);
    put_u32(b, 18, kWidth);
    put_u32(b, 22, kHeight);  // positive height: rows are stored bottom-up
    put_u16(b, 26, 1);
    put_u16(b, 28, 32);
    put_u32(b, 34, static_cast<std::uint32_t>(kBmpRowBytes * kHeight));

    const std::vector<std::uint8_t> gray = frame_to_gray8(frame);
    for (int y = 0; y < kHeight; ++y) {
        // Flips the picture: the top row, y = 0, lands in the last row of the file, 299 * 1600
        // bytes after the header.
        std::uint8_t* row = b.data() + kBmpHeaderBytes + static_cast<std::size_t>(kHeight - 1 - y) * kBmpRowBytes;
        const std::uint8_t* src = gray.data() + static_cast<std::size_t>(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = src[x];
            row[4 * x + 3] = 0xFF;
        }
    }
    return b;
}

Result<void> write_bmp(const Frame& frame, const fs::path& path) {
    return write_whole_file(path, bmp_bytes(frame));
}

}  // namespace tavro

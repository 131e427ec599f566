#pragma once
// Small ESP images built byte by byte, for the cases the generator does not make on purpose.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/digests.hpp"

namespace tavro::test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline void put_u32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct ImageLayout {
    std::vector<Bytes> segments;
    int count = -1;  // the header's segment count; -1 for the real one
    std::uint32_t entry = 0x40375A3C;
    std::uint16_t chip_id = 9;
    std::size_t trailer = 48;  // padding, checksum and digest stand-in after the segments
};

// A 24-byte header, the segments, then `trailer` bytes of 0xA5.
inline Bytes image_bytes(const ImageLayout& layout) {
    Bytes out(24, 0);
    out[0] = 0xE9;
    out[1] = static_cast<std::uint8_t>(layout.count < 0 ? layout.segments.size() : layout.count);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(layout.entry >> (8 * i));
    out[12] = static_cast<std::uint8_t>(layout.chip_id);
    out[13] = static_cast<std::uint8_t>(layout.chip_id >> 8);
    std::uint32_t load = 0x3C000020;
    for (const auto& segment : layout.segments) {
        put_u32(out, load);
        put_u32(out, static_cast<std::uint32_t>(segment.size()));
        out.insert(out.end(), segment.begin(), segment.end());
        load += 0x10000;
    }
    out.insert(out.end(), layout.trailer, 0xA5);
    return out;
}

inline Bytes image_with_text(std::initializer_list<std::string_view> segment_texts) {
    ImageLayout layout;
    for (auto text : segment_texts)
        layout.segments.push_back(concat({Bytes{0x00, 0x81}, text_bytes(text), Bytes{0x00}}));
    return image_bytes(layout);
}

// An image the way esptool finishes it: zero padding up to the checksum byte that closes a
// 16-byte block, then, when `hash`, the SHA-256 of everything before it. The checksum is the right
// one unless given.
inline Bytes sealed(std::vector<Bytes> segments, bool hash, std::optional<std::uint8_t> checksum = std::nullopt,
                    std::uint16_t chip_id = 9) {
    std::uint8_t computed = 0xEF;
    for (const auto& segment : segments)
        for (const std::uint8_t byte : segment) computed ^= byte;
    Bytes out = image_bytes({.segments = std::move(segments), .chip_id = chip_id, .trailer = 0});
    out[23] = hash ? 1 : 0;
    out.resize(out.size() | 0xF, 0x00);
    out.push_back(checksum.value_or(computed));
    if (hash) {
        const Sha256Bytes digest = sha256_of(out);
        out.insert(out.end(), digest.begin(), digest.end());
    }
    return out;
}

// Copies `part` into `file` at `offset`, growing it with 0xFF (erased flash) as needed.
inline void place(Bytes& file, std::size_t offset, const Bytes& part) {
    if (file.size() < offset + part.size()) file.resize(offset + part.size(), 0xFF);
    std::copy(part.begin(), part.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A text field of `size` bytes, NUL-padded.
inline Bytes fixed_text(std::string_view text, std::size_t size) {
    Bytes out = text_bytes(text);
    out.resize(size, 0x00);
    return out;
}

// One partition table row.
inline Bytes partition_row(std::uint8_t type, std::uint8_t subtype, std::uint32_t offset, std::uint32_t size,
                           std::string_view label, std::uint32_t flags = 0) {
    Bytes row{0xAA, 0x50, type, subtype};
    put_u32(row, offset);
    put_u32(row, size);
    row = concat({row, fixed_text(label, 16)});
    put_u32(row, flags);
    return row;
}

}  // namespace tavro::test_support

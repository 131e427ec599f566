#pragma once
// One ESP application image inside a firmware file: a 24-byte header, then segments.
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

struct Segment {
    std::uint64_t data_len;
    // Counted from the start of the whole file buffer, not of the image.
    std::uint64_t data_offset;
    std::uint32_t load_addr;
};

struct ImageInfo {
    std::vector<Segment> segments;
    std::uint32_t base;
    std::uint32_t entry;
    std::uint16_t chip_id;
};

// Walks the headers only; checksum, digest, addresses and chip id are taken as they are.
// Fails with "not an ESP image", "invalid segment count", "truncated segment header"
// or "truncated segment body".
Result<ImageInfo> parse_image(std::span<const std::uint8_t> data, std::uint64_t offset);

}  // namespace tavro

#include "core/firmware/image.hpp"

#include "core/firmware/esp_image_format.hpp"

namespace tavro {

using namespace esp_image;

namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> data, std::uint64_t at) {
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

std::uint16_t read_u16(std::span<const std::uint8_t> data, std::uint64_t at) {
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

}  // namespace

Result<ImageInfo> parse_image(std::span<const std::uint8_t> data, std::uint64_t offset) {
    const std::uint64_t size = data.size();
    // Compared by subtraction so that an offset near the top of the range cannot wrap.
    if (offset > size || size - offset < kHeaderSize || data[offset + kMagicAt] != kMagic)
        return fail("not an ESP image");
    const unsigned count = data[offset + kSegmentCountAt];
    if (count == 0 || count > kMaxSegments) return fail("invalid segment count");

    ImageInfo image;
    image.base = static_cast<std::uint32_t>(offset);
    image.entry = read_u32(data, offset + kEntryAt);
    image.chip_id = read_u16(data, offset + kChipIdAt);
    image.segments.reserve(count);

    std::uint64_t pos = offset + kHeaderSize;
    for (unsigned i = 0; i < count; ++i) {
        if (size - pos < kSegmentHeaderSize) return fail("truncated segment header");
        const std::uint32_t load_addr = read_u32(data, pos);
        const std::uint64_t len = read_u32(data, pos + 4);
        if (size - pos - kSegmentHeaderSize < len) return fail("truncated segment body");
        image.segments.push_back({len, pos + kSegmentHeaderSize, load_addr});
        pos += kSegmentHeaderSize + len;
    }
    return image;
}

}  // namespace tavro

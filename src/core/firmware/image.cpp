/*
 * Reads an ESP image's header and steps from one segment header to the next, recording where each
 * body lies without reading its contents. A failed bounds check ends the walk with an error, so a
 * returned ImageInfo has its header and segment bodies inside the buffer, and later readers rely
 * on that.
 */
#include "core/firmware/image.hpp"

#include "core/common/byte_reads.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/firmware_texts.hpp"

namespace tavro {

using namespace esp_image;

Result<ImageInfo> parse_image(std::span<const std::uint8_t> data, std::uint64_t offset) {
    const std::uint64_t size = data.size();
    // Compared by subtraction so that an offset near the top of the range cannot wrap.
    if (offset > size || size - offset < kHeaderSize || data[offset + kMagicAt] != kMagic)
        return fail(kNotAnEspImage);
    const unsigned count = data[offset + kSegmentCountAt];
    if (count == 0 || count > kMaxSegments) return fail(kInvalidSegmentCount);

    ImageInfo image;
    image.base = static_cast<std::uint32_t>(offset);
    image.entry = *u32_at(data, offset + kEntryAt);
    image.chip_id = *u16_at(data, offset + kChipIdAt);
    image.segments.reserve(count);

    std::uint64_t pos = offset + kHeaderSize;
    for (unsigned i = 0; i < count; ++i) {
        // pos never passes size, because each body is checked before pos moves over it, so this
        // subtraction cannot wrap.
        if (size - pos < kSegmentHeaderSize) return fail(kTruncatedSegmentHeader);
        const std::uint32_t load_addr = *u32_at(data, pos);
        const std::uint64_t len = *u32_at(data, pos + 4);
        if (size - pos - kSegmentHeaderSize < len) return fail(kTruncatedSegmentBody);
        image.segments.push_back({len, pos + kSegmentHeaderSize, load_addr});
        pos += kSegmentHeaderSize + len;
    }
    return image;
}

}  // namespace tavro

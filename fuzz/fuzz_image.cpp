// Arbitrary bytes through the image parser, the whole loader and the views of what it found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/firmware/details_view.hpp"
#include "core/firmware/fw_view.hpp"
#include "core/firmware/image.hpp"
#include "core/firmware/loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{size ? size - 1 : 0},
                                 std::uint64_t{size}, std::uint64_t{size} + 1, ~std::uint64_t{0}}) {
        auto image = tavro::parse_image(bytes, offset);
        if (!image) continue;
        // Every segment the parser hands out lies inside the buffer.
        for (const auto& segment : image->segments)
            if (segment.data_offset > size || segment.data_len > size - segment.data_offset) std::abort();
    }
    auto info = tavro::load_bytes("fuzz.bin", bytes);
    if (!info) return 0;
    if (info->images.empty() || info->size != size) std::abort();
    // The views the page gets of it, partition table and self-descriptions included.
    (void)tavro::fw_view(*info).dump();
    (void)tavro::details_view(info->details, info->images).dump();
    return 0;
}

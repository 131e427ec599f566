// Arbitrary bytes through the image parser and the whole loader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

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
    if (info && (info->images.empty() || info->size != size)) std::abort();
    return 0;
}

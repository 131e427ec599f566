// Arbitrary bytes through the image parser, the text scan, the whole loader and the views of what it found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "core/firmware/details_view.hpp"
#include "core/firmware/fw_view.hpp"
#include "core/firmware/image.hpp"
#include "core/firmware/loader.hpp"
#include "core/firmware/text_runs.hpp"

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
    // The 64-byte-block scan for text finds exactly what the byte-by-byte one finds (the
    // fuzzer varies the length, and with it the tail the block scan pads).
    std::vector<std::string_view> fast, simple;
    tavro::extract_text_runs(bytes, fast);
    tavro::extract_text_runs_simple(bytes, simple);
    if (fast.size() != simple.size()) std::abort();
    for (std::size_t i = 0; i < fast.size(); ++i)
        if (fast[i].data() != simple[i].data() || fast[i].size() != simple[i].size()) std::abort();
    auto info = tavro::load_bytes("fuzz.bin", bytes);
    if (!info) return 0;
    if (info->images.empty() || info->size != size) std::abort();
    // The views the page gets of it, partition table and self-descriptions included.
    (void)tavro::to_json(tavro::fw_view(*info)).dump();
    (void)tavro::details_view(info->details, info->images).dump();
    return 0;
}

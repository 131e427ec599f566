#include "core/firmware/app_description.hpp"

#include <algorithm>

namespace tavro {
namespace {

// Where the record starts when the image's first segment can hold `size` bytes of it.
std::optional<std::uint64_t> record_start(ByteSpan data, const ImageInfo& image, std::size_t size) {
    if (image.segments.empty()) return std::nullopt;
    const Segment& first = image.segments.front();
    if (first.data_len < size || !has_bytes(data, first.data_offset, size)) return std::nullopt;
    return first.data_offset;
}

}  // namespace

std::optional<AppDescription> read_app_description(ByteSpan data, const ImageInfo& image) {
    const auto at = record_start(data, image, kAppDescriptionSize);
    if (!at || u32_at(data, *at) != kAppDescriptionMagic) return std::nullopt;
    AppDescription desc;
    desc.secure_version = *u32_at(data, *at + 4);
    desc.version = text_field(data, *at + 16, 32);
    desc.project_name = text_field(data, *at + 48, 32);
    desc.time = text_field(data, *at + 80, 16);
    desc.date = text_field(data, *at + 96, 16);
    desc.idf_ver = text_field(data, *at + 112, 32);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(*at + 144), desc.app_elf_sha256.size(),
                desc.app_elf_sha256.begin());
    return desc;
}

std::optional<BootloaderDescription> read_bootloader_description(ByteSpan data, const ImageInfo& image) {
    const auto at = record_start(data, image, kBootloaderDescriptionSize);
    if (!at || data[*at] != kBootloaderDescriptionMagic) return std::nullopt;
    BootloaderDescription desc;
    desc.version = *u32_at(data, *at + 4);
    desc.idf_ver = text_field(data, *at + 8, 32);
    desc.date_time = text_field(data, *at + 40, 24);
    return desc;
}

}  // namespace tavro

/*
 * Finds the description record at the start of an image's first segment and copies its fields out.
 * Both full readers get the position from record_start, which proves that the whole record is
 * present, and then compare the magic before they trust a field. The reader for a bare head builds
 * a minimal one-segment image and hands it to the application reader, so the layout is decoded in
 * one place.
 */
#include "core/firmware/app_description.hpp"

#include <algorithm>

#include "core/firmware/esp_image_format.hpp"

namespace tavro {

using namespace esp_image;

namespace {

// Where the record starts when the image's first segment can hold `size` bytes of it.
std::optional<std::uint64_t> record_start(ByteSpan data, const ImageInfo& image, std::size_t size) {
    if (image.segments.empty()) return std::nullopt;
    const Segment& first = image.segments.front();
    // The first segment's data always begins right after the image and segment headers.
    const std::uint64_t at = image.base + kDescriptionAt;
    // Both limits matter: the segment's declared length may be shorter than the record, and a
    // truncated file may end before the length it declares. For an image at 0x10000 the record
    // starts at 0x10020.
    if (first.data_len < size || !has_bytes(data, at, size)) return std::nullopt;
    return at;
}

}  // namespace

std::optional<AppDescription> read_app_description(ByteSpan data, const ImageInfo& image) {
    const auto at = record_start(data, image, kAppDescriptionSize);
    if (!at || u32_at(data, *at) != kAppDescriptionMagic) return std::nullopt;
    AppDescription desc;
    // Dereferencing the read is sound here because record_start has already shown that the whole
    // record lies in the data.
    desc.secure_version = *u32_at(data, *at + kAppSecureVersionAt);
    desc.version = text_field(data, *at + kAppVersionAt, kAppVersionSize);
    desc.project_name = text_field(data, *at + kAppProjectNameAt, kAppProjectNameSize);
    desc.time = text_field(data, *at + kAppTimeAt, kAppTimeSize);
    desc.date = text_field(data, *at + kAppDateAt, kAppDateSize);
    desc.idf_ver = text_field(data, *at + kAppIdfVerAt, kAppIdfVerSize);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(*at + kAppElfSha256At), desc.app_elf_sha256.size(),
                desc.app_elf_sha256.begin());
    return desc;
}

std::optional<BootloaderDescription> read_bootloader_description(ByteSpan data, const ImageInfo& image) {
    const auto at = record_start(data, image, kBootloaderDescriptionSize);
    // This magic is a single byte, where the application record has a 32-bit one. The position is
    // tested first, as the index is valid only then.
    if (!at || data[*at] != kBootloaderDescriptionMagic) return std::nullopt;
    BootloaderDescription desc;
    desc.version = *u32_at(data, *at + kBootloaderVersionAt);
    desc.idf_ver = text_field(data, *at + kBootloaderIdfVerAt, kBootloaderIdfVerSize);
    desc.date_time = text_field(data, *at + kBootloaderDateTimeAt, kBootloaderDateTimeSize);
    return desc;
}

std::optional<AppDescription> read_app_description_head(ByteSpan head) {
    if (head.empty() || head[kMagicAt] != kMagic) return std::nullopt;
    const auto count = has_bytes(head, kSegmentCountAt, 1) ? head[kSegmentCountAt] : 0;
    // The segment header holds the load address first and the length four bytes later. Either read
    // comes back empty when the head is too short.
    const auto length = u32_at(head, kHeaderSize + 4);
    const auto load = u32_at(head, kHeaderSize);
    if (count == 0 || !length || !load) return std::nullopt;
    ImageInfo image{};
    image.base = 0;
    image.segments.push_back(Segment{*length, kDescriptionAt, *load});
    return read_app_description(head, image);
}

}  // namespace tavro

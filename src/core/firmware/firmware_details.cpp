/*
 * Gathers the integrity results, header and self-descriptions of each parsed image, then adds a
 * separately placed ESP32 bootloader and the partition table where there is one. is_corrupt later
 * judges that record alone, without the file's bytes.
 */
#include "core/firmware/firmware_details.hpp"

#include "core/firmware/esp_chip.hpp"
#include "core/firmware/esp_image_format.hpp"

namespace tavro {
namespace {

std::optional<ExtraImage> find_esp32_bootloader(ByteSpan data, const std::vector<ImageInfo>& images) {
    constexpr std::uint64_t at = esp_image::kEsp32BootloaderOffset;
    if (!images.empty() && images.front().base == esp_image::kBootloaderOffset) return std::nullopt;
    // The length test has to come first, as it guards the read of data[at]; the magic byte then
    // spares most files a full parse.
    if (!has_bytes(data, at, esp_image::kHeaderSize) || data[at] != esp_image::kMagic) return std::nullopt;
    auto image = parse_image(data, at);
    if (!image || image->chip_id != kEsp32ChipId) return std::nullopt;
    // Read before the return statement, which moves the image away.
    ImageDetails details = read_image_details(data, *image);
    return ExtraImage{std::move(*image), std::move(details)};
}

// Only Invalid counts, so an image without a digest is judged by its checksum alone.
bool image_corrupt(const ImageDetails& image) {
    return image.integrity.checksum.status == CheckStatus::Invalid ||
           (image.integrity.digest && image.integrity.digest->status == CheckStatus::Invalid);
}

}  // namespace

ImageDetails read_image_details(ByteSpan data, const ImageInfo& image) {
    return {check_integrity(data, image), read_image_header(data, image), read_app_description(data, image),
            read_bootloader_description(data, image)};
}

FirmwareDetails read_firmware_details(ByteSpan data, const std::vector<ImageInfo>& images,
                                      bool has_partition_table, std::uint64_t table_at) {
    FirmwareDetails details;
    details.images.reserve(images.size());
    // Keeps the order of `images`, so one index serves both lists.
    for (const auto& image : images) details.images.push_back(read_image_details(data, image));
    details.esp32_bootloader = find_esp32_bootloader(data, images);
    if (has_partition_table) details.partition_table = read_partition_table(data, table_at);
    return details;
}

bool is_corrupt(const FirmwareDetails& details) {
    for (const auto& image : details.images)
        if (image_corrupt(image)) return true;
    if (details.esp32_bootloader && image_corrupt(details.esp32_bootloader->details)) return true;
    return details.partition_table && details.partition_table->md5.status == CheckStatus::Invalid;
}

}  // namespace tavro

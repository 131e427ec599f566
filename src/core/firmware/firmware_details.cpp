#include "core/firmware/firmware_details.hpp"

namespace tavro {

FirmwareDetails read_firmware_details(ByteSpan data, const std::vector<ImageInfo>& images, bool has_partition_table,
                                      std::uint64_t table_at) {
    FirmwareDetails details;
    details.images.reserve(images.size());
    for (const auto& image : images)
        details.images.push_back({check_integrity(data, image), read_app_description(data, image),
                                  read_bootloader_description(data, image)});
    if (has_partition_table) details.partition_table = read_partition_table(data, table_at);
    return details;
}

bool is_corrupt(const FirmwareDetails& details) {
    for (const auto& image : details.images) {
        if (image.integrity.checksum.status == CheckStatus::Invalid) return true;
        if (image.integrity.digest && image.integrity.digest->status == CheckStatus::Invalid) return true;
    }
    return details.partition_table && details.partition_table->md5.status == CheckStatus::Invalid;
}

}  // namespace tavro

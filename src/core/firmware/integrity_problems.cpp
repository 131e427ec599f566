/*
 * Turns the check results gathered at load time into short texts, without reading the firmware's
 * bytes again. The separately kept ESP32 bootloader comes first, then the images in file order,
 * then the partition table. An empty list means that no check came out invalid.
 */
#include "core/firmware/integrity_problems.hpp"

#include <fmt/format.h>

#include "core/firmware/firmware_texts.hpp"

namespace tavro {
namespace {

// One problem per image: a changed checksum byte breaks the digest over it too.
void add_image_problem(const std::string& name, const ImageDetails& details, std::vector<std::string>& problems) {
    // Comparing with Invalid leaves Absent out, so a file cut off before its checksum adds no text
    // here.
    const bool checksum = details.integrity.checksum.status == CheckStatus::Invalid;
    const bool digest = details.integrity.digest && details.integrity.digest->status == CheckStatus::Invalid;
    if (checksum && digest) problems.push_back(fmt::format(kChecksumAndDigestInvalid, name));
    else if (checksum) problems.push_back(fmt::format(kChecksumInvalid, name));
    else if (digest) problems.push_back(fmt::format(kDigestInvalid, name));
}

}  // namespace

std::string image_name(const ImageInfo& image, const ImageDetails& details, std::size_t index) {
    // An app description wins if both are present; without either, index 0 is shown as number 1.
    const std::string role = details.app_description          ? "app"
                             : details.bootloader_description ? "bootloader"
                                                              : fmt::format(kNumberedImage, index + 1);
    return fmt::format("{} @0x{:X}", role, image.base);
}

std::vector<std::string> integrity_problems(const FirmwareInfo& info) {
    std::vector<std::string> problems;
    const FirmwareDetails& details = info.details;
    // The ESP32's bootloader is a bootloader wherever its description is missing.
    if (const auto& boot = details.esp32_bootloader)
        add_image_problem(fmt::format("bootloader @0x{:X}", boot->image.base), boot->details, problems);
    // The two lists are matched by index, and the shorter one bounds the walk, so an image without
    // details is passed over.
    for (std::size_t i = 0; i < info.images.size() && i < details.images.size(); ++i)
        add_image_problem(image_name(info.images[i], details.images[i], i), details.images[i], problems);
    if (details.partition_table && details.partition_table->md5.status == CheckStatus::Invalid)
        problems.push_back(fmt::format(kPartitionTableMd5Invalid, details.partition_table->offset));
    return problems;
}

}  // namespace tavro

#include "core/firmware/integrity_problems.hpp"

#include <fmt/format.h>

namespace tavro {
namespace {

// One problem per image: a changed checksum byte breaks the digest over it too.
void add_image_problem(const std::string& name, const ImageDetails& details, std::vector<std::string>& problems) {
    const bool checksum = details.integrity.checksum.status == CheckStatus::Invalid;
    const bool digest = details.integrity.digest && details.integrity.digest->status == CheckStatus::Invalid;
    if (checksum && digest) problems.push_back(fmt::format("镜像校验和与 SHA-256 摘要无效（{}）", name));
    else if (checksum) problems.push_back(fmt::format("镜像校验和无效（{}）", name));
    else if (digest) problems.push_back(fmt::format("镜像 SHA-256 摘要无效（{}）", name));
}

}  // namespace

std::string image_name(const ImageInfo& image, const ImageDetails& details, std::size_t index) {
    const std::string role = details.app_description          ? "app"
                             : details.bootloader_description ? "bootloader"
                                                              : fmt::format("镜像 {}", index + 1);
    return fmt::format("{} @0x{:X}", role, image.base);
}

std::vector<std::string> integrity_problems(const FirmwareInfo& info) {
    std::vector<std::string> problems;
    const FirmwareDetails& details = info.details;
    // The ESP32's bootloader is a bootloader wherever its description is missing.
    if (const auto& boot = details.esp32_bootloader)
        add_image_problem(fmt::format("bootloader @0x{:X}", boot->image.base), boot->details, problems);
    for (std::size_t i = 0; i < info.images.size() && i < details.images.size(); ++i)
        add_image_problem(image_name(info.images[i], details.images[i], i), details.images[i], problems);
    if (details.partition_table && details.partition_table->md5.status == CheckStatus::Invalid)
        problems.push_back(fmt::format("分区表 MD5 无效（@0x{:X}）", details.partition_table->offset));
    return problems;
}

}  // namespace tavro

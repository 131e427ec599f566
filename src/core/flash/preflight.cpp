#include "core/flash/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/firmware/esp_chip.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/integrity_problems.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

std::vector<std::uint16_t> chip_ids(const FirmwareInfo& info) {
    std::vector<std::uint16_t> ids;
    auto add = [&ids](std::uint16_t id) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    if (info.details.esp32_bootloader) add(info.details.esp32_bootloader->image.chip_id);
    for (const auto& image : info.images) add(image.chip_id);
    return ids;
}

std::string chip_warning(std::uint16_t id) {
    const auto name = chip_name(id);
    if (!name) return fmt::format(kUnknownChipWarning, id);
    return fmt::format(kOtherChipWarning, *name, id);
}

// A merged image carries its own bootloader (or erased flash before its application).
bool is_merged(const FirmwareInfo& info) {
    return info.has_partition_table || info.images.size() > 1 || info.details.esp32_bootloader ||
           info.images.front().base != esp_image::kBootloaderOffset;
}

bool is_bootloader_alone(const FirmwareInfo& info) {
    return info.details.images.size() == 1 && info.details.images.front().bootloader_description &&
           !info.details.images.front().app_description;
}

}  // namespace

PreflightReport preflight_report(const Result<FirmwareInfo>& firmware, FlashMode mode) {
    PreflightReport report;
    if (!firmware) {
        report.warnings.push_back(fmt::format(kUnreadableFirmwareWarning, firmware.error()));
        return report;
    }
    const FirmwareInfo& info = *firmware;
    if (info.images.empty()) return report;
    // The application's chip: the last image, in a merged image as in a plain one.
    report.chip = chip_name(info.images.back().chip_id);
    for (const std::uint16_t id : chip_ids(info))
        if (id != kEsp32S3ChipId) report.warnings.push_back(chip_warning(id));

    const std::vector<std::string> problems = integrity_problems(info);
    if (!problems.empty())
        report.warnings.push_back(fmt::format(kIntegrityWarning, fmt::join(problems, kProblemSeparator)));

    if (mode == FlashMode::App && is_merged(info))
        report.warnings.push_back(fmt::format(kMergedInAppModeWarning, esp_image::kAppOffset));
    if (mode == FlashMode::Full && !is_merged(info) && !is_bootloader_alone(info))
        report.warnings.push_back(fmt::format(kAppInFullModeWarning, esp_image::kBootloaderOffset));
    return report;
}

PreflightReport preflight_check(const std::string& path, FlashMode mode) {
    return preflight_report(load(path), mode);
}

Json preflight_view(const PreflightReport& report) {
    Json view = Json::object();
    view["chip"] = report.chip ? Json(*report.chip) : Json(nullptr);
    view["warnings"] = report.warnings;
    return view;
}

}  // namespace tavro

#pragma once
// The guard before a flash: what is wrong with writing this file to a TAVRO in this mode.
// Warnings never block the flash; the user has read them and decides.
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/firmware/loader.hpp"
#include "core/flash/flash_mode.hpp"

namespace tavro {

struct PreflightReport {
    std::optional<std::string> chip;    // the application's chip ("ESP32-C3"); nothing when unknown
    std::vector<std::string> warnings;  // "警告：…" texts, most serious first
};

// Full writes at 0x0, App at 0x10000. For each: the image's chip is not the ESP32-S3; the file is
// damaged (or not firmware the loader reads at all); a merged image in "app" mode; an application
// alone in "full" mode.
PreflightReport preflight_report(const Result<FirmwareInfo>& firmware, FlashMode mode);

// Loads the file (the caller holds no lock: it may be large) and reports on it.
PreflightReport preflight_check(const std::string& path, FlashMode mode);

// {"chip": "ESP32-C3" | null, "warnings": [texts]}
Json preflight_view(const PreflightReport& report);

}  // namespace tavro

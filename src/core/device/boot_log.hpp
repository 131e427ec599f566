#pragma once
// What the virtual ESP32-S3 prints as it starts, worked out from what its flash holds: the ROM's
// lines, then (when the ROM finds a bootloader) the second-stage bootloader's, then (when it finds
// an app to boot) the app's first lines, each at the moment a real chip prints it. The formats
// live in boot_log_format.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/byte_reads.hpp"
#include "core/device/boot_log_format.hpp"

namespace tavro {

struct BootLine {
    std::uint32_t at_ms = 0;  // after the chip left reset
    std::string text;         // without the line end
};

// The app that runs, as the bootloader chose it.
struct BootedApp {
    std::string slot;  // the partition's label
    std::uint32_t offset = 0;
    std::string project;
    std::string version;
};

struct BootRun {
    std::vector<BootLine> lines;
    std::optional<BootedApp> app;
    // Nothing boots: after the last line the chip resets itself (cause `next`) and starts over
    // at `restart_ms`.
    bool restarts = false;
    boot_log_format::ResetCause next{};
    std::uint32_t restart_ms = 0;
};

// A boot from the flash (GPIO0 high at reset). `flash` is what the chip reads through its cache:
// decrypted when flash encryption is on.
BootRun boot_from_flash(ByteSpan flash, boot_log_format::ResetCause cause);

// A reset with GPIO0 held low: the ROM's banner and "waiting for download".
std::vector<BootLine> boot_into_download(boot_log_format::ResetCause cause);

}  // namespace tavro

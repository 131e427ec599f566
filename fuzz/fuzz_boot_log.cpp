// Arbitrary bytes as the virtual chip's flash: the boot log the ROM and the bootloader print from
// it (the bootloader's header and segments, the partition table, otadata, the app's image and its
// description), at the flash's start. The lines never go back in time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/device/boot_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tavro::BootRun run = tavro::boot_from_flash(std::span(data, size), tavro::boot_log_format::kPowerOn);
    std::uint32_t last = 0;
    for (const auto& line : run.lines) {
        if (line.at_ms < last || line.text.find('\n') != std::string::npos) std::abort();
        last = line.at_ms;
    }
    return 0;
}

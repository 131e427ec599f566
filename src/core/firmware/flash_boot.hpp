#pragma once
// What an ESP32-S3 boots from its flash, as one merged image the loader reads.
#include <cstdint>
#include <vector>

#include "core/common/byte_reads.hpp"
#include "core/common/result.hpp"

namespace tavro {

// The bootloader at 0x0 and the partition table at 0x8000 (the flash's first 64 KiB), then the
// application the table names (the factory app, else the first OTA slot; without OTA data the
// bootloader has no other choice), placed at 0x10000 and cut where that image ends. Fails with
// what is missing, in the words the simulator shows.
Result<std::vector<std::uint8_t>> flash_boot_image(ByteSpan flash);

}  // namespace tavro

#pragma once
// What an ESP32-S3 boots from its flash, as one merged image the loader reads.
#include <cstdint>
#include <vector>

#include "core/common/byte_reads.hpp"
#include "core/common/result.hpp"
#include "core/firmware/ota_data.hpp"
#include "core/firmware/partition_table.hpp"

namespace tavro {

struct FlashBoot {
    // The flash's first 64 KiB (bootloader and partition table), then the app that boots, placed at
    // 0x10000 and cut where its image ends.
    std::vector<std::uint8_t> image;
    PartitionEntry partition;  // the app's partition
    BootChoice choice;         // where the bootloader started looking, and why
};

// The bootloader at 0x0, the partition table at 0x8000, then the app the bootloader picks: the
// slot otadata selects (or the factory app, else ota_0), falling back as the bootloader does
// when that slot holds no valid image. Fails with what is missing, in the words the simulator
// shows (for the first slot tried).
Result<FlashBoot> flash_boot_image(ByteSpan flash);

}  // namespace tavro

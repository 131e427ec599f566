#pragma once
// Which part of the ESP32-S3's memory map a segment's load address falls in.
#include <cstdint>

namespace tavro {

struct MemoryRegion {
    std::uint32_t start;  // inclusive
    std::uint32_t end;    // exclusive
    const char* name;
};

// "DROM", "DRAM", "IRAM", "IROM", ...; "PADDING" for load address 0 (esptool's filler segments);
// "unknown" outside every region.
const char* memory_region(std::uint32_t load_addr);

}  // namespace tavro

#include "core/firmware/memory_region.hpp"

namespace tavro {
namespace {

constexpr MemoryRegion kRegions[] = {
    {0x3C000000, 0x3D000000, "DROM"},
    {0x3D000000, 0x3E000000, "EXTRAM_DATA"},
    {0x3FC88000, 0x3FD00000, "DRAM"},
    {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40370000, 0x403E0000, "IRAM"},
    {0x42000000, 0x42800000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
    // The same 8 KiB of RTC fast memory is reachable as data and as code.
    {0x600FE000, 0x60100000, "RTC_DRAM/RTC_IRAM"},
};

}  // namespace

const char* memory_region(std::uint32_t load_addr) {
    if (load_addr == 0) return "PADDING";
    for (const auto& region : kRegions)
        if (load_addr >= region.start && load_addr < region.end) return region.name;
    return "unknown";
}

}  // namespace tavro

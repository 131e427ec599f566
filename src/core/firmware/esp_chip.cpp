/*
 * Holds constant tables of ESP chips and answers lookups on them by image id and by load address.
 * Each row of kChips ties an id to a name, a frequency table and a memory map, some of which
 * several chips share. The name and label functions go through find_chip, while memory_region
 * takes the chip pointer a caller already has and accepts null. Nothing here changes at run time,
 * so the spans and pointers handed out stay valid for the whole program.
 */
#include "core/firmware/esp_chip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/firmware/firmware_texts.hpp"

namespace tavro {
namespace {

// The tables follow esptool's target definitions (CHIP_NAME, IMAGE_CHIP_ID, FLASH_FREQUENCY and
// MEMORY_MAP of esptool/targets/*.py); a chip without a table of its own there inherits its
// parent's, and so it does here.

constexpr FlashFrequency kEsp32Frequencies[] = {{0xF, "80m"}, {0x0, "40m"}, {0x1, "26m"}, {0x2, "20m"}};
// The nibbles are those of kEsp32Frequencies but the names differ: 0xF is 60m here and 80m there.
// A nibble can therefore be named only once the chip is known.
constexpr FlashFrequency kEsp32C2Frequencies[] = {{0xF, "60m"}, {0x0, "30m"}, {0x1, "20m"}, {0x2, "15m"}};
// The ROM's divider for 80 MHz is wrong, so 80m images carry the value of 40m.
constexpr FlashFrequency kEsp32C6Frequencies[] = {{0x0, "80m"}, {0x0, "40m"}, {0x2, "20m"}};
constexpr FlashFrequency kEsp32H2Frequencies[] = {{0xF, "48m"}, {0x0, "24m"}, {0x1, "16m"}, {0x2, "12m"}};
// There is no row for 0x1, so a lookup has to cope with a nibble that has no name. The ESP32-S31
// uses this table too.
constexpr FlashFrequency kEsp32C5Frequencies[] = {{0xF, "80m"}, {0x0, "40m"}, {0x2, "20m"}};
constexpr FlashFrequency kEsp32H21Frequencies[] = {{0xF, "48m"}, {0x0, "24m"}};
// Both 48m and 24m have the value 0x0, so their order matters: 48m comes first and is the one to
// show.
constexpr FlashFrequency kEsp32H4Frequencies[] = {{0x0, "48m"}, {0x0, "24m"}, {0x1, "16m"}, {0x2, "12m"}};

// Rows overlap here, and memory_region settles it by size. 0x3FFE8000 lies in DRAM (0x52000 bytes)
// and DIRAM_DRAM (0x1FFFC bytes) and is reported as DIRAM_DRAM. 0x3FFFFFFC is already past the
// exclusive end of DIRAM_DRAM and is reported as DRAM.
constexpr MemoryRange kEsp32Map[] = {
    {0x00000000, 0x00010000, "PADDING"},
    {0x3F400000, 0x3F800000, "DROM"},
    {0x3F800000, 0x3FC00000, "EXTRAM_DATA"},
    {0x3FF80000, 0x3FF82000, "RTC_DRAM"},
    {0x3FF90000, 0x40000000, "BYTE_ACCESSIBLE"},
    {0x3FFAE000, 0x40000000, "DRAM"},
    {0x3FFE0000, 0x3FFFFFFC, "DIRAM_DRAM"},
    {0x40000000, 0x40070000, "IROM"},
    {0x40070000, 0x40078000, "CACHE_PRO"},
    {0x40078000, 0x40080000, "CACHE_APP"},
    {0x40080000, 0x400A0000, "IRAM"},
    {0x400A0000, 0x400BFFFC, "DIRAM_IRAM"},
    {0x400C0000, 0x400C2000, "RTC_IRAM"},
    {0x400D0000, 0x40400000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

// EXTRAM_DATA is the upper part of DROM, so 0x3F400000 is DROM and 0x3F600000 the smaller
// EXTRAM_DATA. 0x3FFA8000 lies only in umbrella rows, of which BYTE_ACCESSIBLE is smaller than
// MEM_INTERNAL.
constexpr MemoryRange kEsp32S2Map[] = {
    {0x00000000, 0x00010000, "PADDING"},
    {0x3F000000, 0x3FF80000, "DROM"},
    {0x3F500000, 0x3FF80000, "EXTRAM_DATA"},
    {0x3FF9E000, 0x3FFA0000, "RTC_DRAM"},
    {0x3FF9E000, 0x40000000, "BYTE_ACCESSIBLE"},
    {0x3FF9E000, 0x40072000, "MEM_INTERNAL"},
    {0x3FFB0000, 0x40000000, "DRAM"},
    {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40020000, 0x40070000, "IRAM"},
    {0x40070000, 0x40072000, "RTC_IRAM"},
    {0x40080000, 0x40800000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

// DRAM and BYTE_ACCESSIBLE cover the same range, yet only DRAM is reported, because umbrella rows
// are neither preferred nor joined with ordinary ones.
constexpr MemoryRange kEsp32S3Map[] = {
    {0x00000000, 0x00010000, "PADDING"},
    {0x3C000000, 0x3D000000, "DROM"},
    {0x3D000000, 0x3E000000, "EXTRAM_DATA"},
    {0x600FE000, 0x60100000, "RTC_DRAM"},
    {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FC88000, 0x403E2000, "MEM_INTERNAL"},
    {0x3FC88000, 0x3FD00000, "DRAM"},
    {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40370000, 0x403E0000, "IRAM"},
    {0x600FE000, 0x60100000, "RTC_IRAM"},
    {0x42000000, 0x42800000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

// BYTE_ACCESSIBLE reaches past the end of DRAM, so 0x3FCE8000 is reported under the umbrella name.
constexpr MemoryRange kEsp32C3Map[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x3C000000, 0x3C800000, "DROM"},
    {0x3FC80000, 0x3FCE0000, "DRAM"},          {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FF00000, 0x3FF20000, "DROM_MASK"},     {0x40000000, 0x40060000, "IROM_MASK"},
    {0x42000000, 0x42800000, "IROM"},          {0x4037C000, 0x403E0000, "IRAM"},
    {0x50000000, 0x50002000, "RTC_IRAM"},      {0x50000000, 0x50002000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

constexpr MemoryRange kEsp32C2Map[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x3C000000, 0x3C400000, "DROM"},
    {0x3FCA0000, 0x3FCE0000, "DRAM"},      {0x3FC88000, 0x3FD00000, "BYTE_ACCESSIBLE"},
    {0x3FF00000, 0x3FF50000, "DROM_MASK"}, {0x40000000, 0x40090000, "IROM_MASK"},
    {0x42000000, 0x42400000, "IROM"},      {0x4037C000, 0x403C0000, "IRAM"},
};

// Also the ESP32-H2's.
constexpr MemoryRange kEsp32C6Map[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x42800000, 0x43000000, "DROM"},
    {0x40800000, 0x40880000, "DRAM"},          {0x40800000, 0x40880000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"},     {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x42800000, "IROM"},          {0x40800000, 0x40880000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

// Code and data share their ranges on this chip, so 0x40000000 gives "DROM/IROM" and 0x4FF00000
// gives "DRAM/IRAM".
constexpr MemoryRange kEsp32P4Map[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x40000000, 0x44000000, "DROM"},
    {0x4FF00000, 0x4FFA0000, "DRAM"},          {0x4FF00000, 0x4FFA0000, "BYTE_ACCESSIBLE"},
    {0x4FC00000, 0x4FC20000, "DROM_MASK"},     {0x4FC00000, 0x4FC20000, "IROM_MASK"},
    {0x40000000, 0x44000000, "IROM"},          {0x4FF00000, 0x4FFA0000, "IRAM"},
    {0x50108000, 0x50110000, "RTC_IRAM"},      {0x50108000, 0x50110000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

constexpr MemoryRange kEsp32C61Map[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x41800000, 0x42000000, "DROM"},
    {0x40800000, 0x40860000, "DRAM"},          {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"},     {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x41000000, 0x41800000, "IROM"},          {0x40800000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

constexpr MemoryRange kEsp32C5Map[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x42000000, 0x44000000, "DROM"},
    {0x40800000, 0x40860000, "DRAM"},          {0x40800000, 0x40860000, "BYTE_ACCESSIBLE"},
    {0x4003A000, 0x40040000, "DROM_MASK"},     {0x40000000, 0x4003A000, "IROM_MASK"},
    {0x42000000, 0x44000000, "IROM"},          {0x40800000, 0x40860000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

constexpr MemoryRange kEsp32H21Map[] = {
    {0x00000000, 0x00010000, "PADDING"},      {0x42000000, 0x43000000, "DROM"},
    {0x40800000, 0x40850000, "DRAM"},         {0x40800000, 0x40850000, "BYTE_ACCESSIBLE"},
    {0x40000000, 0x40020000, "DROM_MASK"},    {0x40000000, 0x40020000, "IROM_MASK"},
    {0x42000000, 0x43000000, "IROM"},         {0x40800000, 0x40850000, "IRAM"},
    {0x50000000, 0x50001000, "RTC_IRAM"},     {0x50000000, 0x50001000, "RTC_DRAM"},
    {0x40800000, 0x40850000, "MEM_INTERNAL"},
};

// Row for row equal to kEsp32C6Map but a separate table, so an edit to one does not reach the
// other; the ESP32-H2 does follow kEsp32C6Map.
constexpr MemoryRange kEsp32H4Map[] = {
    {0x00000000, 0x00010000, "PADDING"},       {0x42800000, 0x43000000, "DROM"},
    {0x40800000, 0x40880000, "DRAM"},          {0x40800000, 0x40880000, "BYTE_ACCESSIBLE"},
    {0x4004AC00, 0x40050000, "DROM_MASK"},     {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x42800000, "IROM"},          {0x40800000, 0x40880000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "MEM_INTERNAL2"},
};

// IRAM starts below DRAM and both end at 0x31200000. 0x30FF0000 is therefore IRAM, while
// 0x31000000 is in both and goes to DRAM, the smaller by 0x20000 bytes.
constexpr MemoryRange kEsp32E22Map[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x3C000000, 0x40000000, "DROM"},
    {0x31000000, 0x31200000, "DRAM"},      {0x31000000, 0x31200000, "BYTE_ACCESSIBLE"},
    {0x30000000, 0x30120000, "DROM_MASK"}, {0x30000000, 0x30120000, "IROM_MASK"},
    {0x3C000000, 0x40000000, "IROM"},      {0x30FE0000, 0x31200000, "IRAM"},
    {0xC0000000, 0xC0008000, "RTC_IRAM"},  {0xC0000000, 0xC0008000, "RTC_DRAM"},
};

constexpr MemoryRange kEsp32S31Map[] = {
    {0x00000000, 0x00010000, "PADDING"},   {0x40000000, 0x54000000, "DROM"},
    {0x2F000000, 0x2F080000, "DRAM"},      {0x2F000000, 0x2F080000, "BYTE_ACCESSIBLE"},
    {0x2F800000, 0x2F850000, "DROM_MASK"}, {0x2F800000, 0x2F850000, "IROM_MASK"},
    {0x40000000, 0x54000000, "IROM"},      {0x2F000000, 0x2F080000, "IRAM"},
    {0x2E000000, 0x2E008000, "RTC_IRAM"},  {0x2E000000, 0x2E008000, "RTC_DRAM"},
};

// Rows stay in ascending id order because esp_chips promises it; find_chip would work in any order
// but needs each id to be unique.
constexpr EspChip kChips[] = {
    {kEsp32ChipId, "ESP32", kEsp32Frequencies, kEsp32Map},
    {2, "ESP32-S2", kEsp32Frequencies, kEsp32S2Map},
    {5, "ESP32-C3", kEsp32Frequencies, kEsp32C3Map},
    {kEsp32S3ChipId, "ESP32-S3", kEsp32Frequencies, kEsp32S3Map},
    {12, "ESP32-C2", kEsp32C2Frequencies, kEsp32C2Map},
    {13, "ESP32-C6", kEsp32C6Frequencies, kEsp32C6Map},
    {16, "ESP32-H2", kEsp32H2Frequencies, kEsp32C6Map},
    {18, "ESP32-P4", kEsp32Frequencies, kEsp32P4Map},
    {20, "ESP32-C61", kEsp32C6Frequencies, kEsp32C61Map},
    {23, "ESP32-C5", kEsp32C5Frequencies, kEsp32C5Map},
    {25, "ESP32-H21", kEsp32H21Frequencies, kEsp32H21Map},
    {28, "ESP32-H4", kEsp32H4Frequencies, kEsp32H4Map},
    {31, "ESP32-E22", kEsp32Frequencies, kEsp32E22Map},
    {32, "ESP32-S31", kEsp32C5Frequencies, kEsp32S31Map},
};

// Regions that only group the ones inside them.
bool is_umbrella(std::string_view name) {
    // The test is by name, so a new grouping region has to be added here, or memory_region treats
    // it as an ordinary one.
    return name == "BYTE_ACCESSIBLE" || name == "MEM_INTERNAL" || name == "MEM_INTERNAL2";
}

}  // namespace

std::span<const EspChip> esp_chips() { return kChips; }

// The result points into kChips: callers do not own it, and must check for null.
const EspChip* find_chip(std::uint16_t id) {
    for (const auto& chip : kChips)
        if (chip.id == id) return &chip;
    return nullptr;
}

std::optional<std::string> chip_name(std::uint16_t id) {
    const EspChip* chip = find_chip(id);
    return chip ? std::optional<std::string>(chip->name) : std::nullopt;
}

// Unlike chip_name, this gives a text for an unknown id too, with the number in it.
std::string chip_label(std::uint16_t id) {
    const EspChip* chip = find_chip(id);
    return chip ? fmt::format("{} (id {})", chip->name, id) : fmt::format(kUnknownChip, id);
}

std::string memory_region(const EspChip* chip, std::uint32_t load_addr) {
    if (!chip) return "unknown";
    const MemoryRange* best = nullptr;
    // Ordinary rows are tried first and umbrella rows only if none of those holds the address, so
    // a small umbrella cannot beat a larger ordinary region.
    for (const bool umbrella : {false, true}) {
        for (const auto& range : chip->memory_map) {
            if (is_umbrella(range.name) != umbrella || load_addr < range.start || load_addr >= range.end) continue;
            // The strict comparison keeps the earlier of two rows of equal size; rows with the
            // same range are gathered again below.
            if (!best || range.end - range.start < best->end - best->start) best = &range;
        }
        if (best) break;
    }
    if (!best) return "unknown";
    // The list has at least one name, since `best` matches itself. Comparing the umbrella flag as
    // well keeps BYTE_ACCESSIBLE out of a "DRAM/IRAM" answer.
    std::vector<std::string_view> names;
    for (const auto& range : chip->memory_map)
        if (range.start == best->start && range.end == best->end &&
            is_umbrella(range.name) == is_umbrella(best->name))
            names.push_back(range.name);
    // Sorting makes the text independent of table order: the ESP32-C3 lists RTC_IRAM before
    // RTC_DRAM, and the answer is still "RTC_DRAM/RTC_IRAM".
    std::sort(names.begin(), names.end());
    return fmt::format("{}", fmt::join(names, "/"));
}

}  // namespace tavro

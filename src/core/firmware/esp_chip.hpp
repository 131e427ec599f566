#pragma once
// The ESP chips an image header can name (bytes 12-13), with what esptool's target definitions
// say about each: its name, the flash frequencies its header encodes and its memory map.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavro {

// One row of a chip's memory map; several rows may overlap (esptool lists umbrella regions such
// as BYTE_ACCESSIBLE beside the regions inside them).
struct MemoryRange {
    std::uint32_t start;  // inclusive
    std::uint32_t end;    // exclusive
    const char* name;
};

// A value of the header's frequency nibble and esptool's name for it ("80m").
struct FlashFrequency {
    std::uint8_t value;
    const char* name;
};

struct EspChip {
    std::uint16_t id;  // IMAGE_CHIP_ID
    const char* name;  // "ESP32-S3"
    // In esptool's order: where two names share a value, the first is the one shown.
    std::span<const FlashFrequency> frequencies;
    std::span<const MemoryRange> memory_map;
};

inline constexpr std::uint16_t kEsp32ChipId = 0;
inline constexpr std::uint16_t kEsp32S3ChipId = 9;  // the TAVRO's chip

// Every chip esptool knows an image id for, in id order.
std::span<const EspChip> esp_chips();

// Nothing for an id no chip has.
const EspChip* find_chip(std::uint16_t id);

// "ESP32-C3"; nothing for an unknown id.
std::optional<std::string> chip_name(std::uint16_t id);

// "ESP32-C3 (id 5)", or "unknown chip (id 77)".
std::string chip_label(std::uint16_t id);

// The region of `chip`'s map that holds `load_addr`: the smallest row holding it, regions that
// only group others (BYTE_ACCESSIBLE, MEM_INTERNAL, MEM_INTERNAL2) only when nothing else does;
// two names of the same range are joined as "RTC_DRAM/RTC_IRAM". "unknown" for an address no
// row holds, or for a chip not in the table.
std::string memory_region(const EspChip* chip, std::uint32_t load_addr);

}  // namespace tavro

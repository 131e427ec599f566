#pragma once
// The header fields parse_image leaves alone: flash settings, write-protect pin and the chip
// revisions the image accepts. Decoded as esptool's image-info shows them.
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/byte_reads.hpp"
#include "core/firmware/esp_chip.hpp"
#include "core/firmware/image.hpp"

namespace tavro {

struct ImageHeader {
    std::uint8_t flash_mode;       // byte 2
    std::uint8_t flash_size_freq;  // byte 3: size in the high nibble, frequency in the low one
    std::uint8_t wp_pin;
    std::uint8_t min_rev;        // legacy, major revision only
    std::uint16_t min_rev_full;  // major * 100 + minor
    std::uint16_t max_rev_full;
};

// The flash settings by name; nothing for a value esptool has no name for (with `chip`'s own
// frequency names, none for a chip not in the table).
struct FlashSettings {
    std::optional<std::string> mode;       // "QIO", "QOUT", "DIO", "DOUT"
    std::optional<std::string> size;       // "1MB" ... "128MB"
    std::optional<std::string> frequency;  // "80m", "40m", ...
};

// `image` must come from parse_image on `data`, which has seen its whole header.
ImageHeader read_image_header(ByteSpan data, const ImageInfo& image);

FlashSettings flash_settings(const ImageHeader& header, const EspChip* chip);

// "DIO, 16MB, 80m"; a value without a name shows as "mode 7?", "size 0x80?" or "freq 0x3?".
std::string flash_settings_text(const ImageHeader& header, const FlashSettings& settings);

// "v0.3" for 3, "v655.35" for 65535 (esptool's "any revision").
std::string chip_revision_text(std::uint16_t full);

}  // namespace tavro

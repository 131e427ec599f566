/*
 * Picks the flash, pin and revision fields out of an already parsed image header and turns them
 * into text. Raw values and names stay separate: flash_settings leaves a name empty when its
 * tables have none, and flash_settings_text then falls back on the raw value, so both must be
 * given the same header.
 */
#include "core/firmware/image_header.hpp"

#include <fmt/format.h>

#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/firmware_texts.hpp"

namespace tavro {

using namespace esp_image;

namespace {

// Indexed by the header's mode byte, so the order of the names matters.
constexpr const char* kFlashModes[] = {"QIO", "QOUT", "DIO", "DOUT"};
constexpr const char* kFlashSizes[] = {"1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB"};

}  // namespace

ImageHeader read_image_header(ByteSpan data, const ImageInfo& image) {
    // parse_image has seen the whole header inside `data`.
    const std::uint64_t at = image.base;
    return {data[at + kFlashModeAt], data[at + kFlashSizeFreqAt],       data[at + kWpPinAt],
            data[at + kMinRevAt],    *u16_at(data, at + kMinRevFullAt), *u16_at(data, at + kMaxRevFullAt)};
}

FlashSettings flash_settings(const ImageHeader& header, const EspChip* chip) {
    FlashSettings settings;
    if (header.flash_mode < std::size(kFlashModes)) settings.mode = kFlashModes[header.flash_mode];
    // For 0x4F the high nibble 4 gives "16MB", and the low nibble 15 is looked up in the chip's
    // list.
    const unsigned size = header.flash_size_freq >> 4;
    if (size < std::size(kFlashSizes)) settings.size = kFlashSizes[size];
    const unsigned frequency = header.flash_size_freq & 0x0F;
    // A null chip leaves the frequency unnamed.
    if (chip) {
        for (const auto& known : chip->frequencies) {
            if (known.value == frequency) {
                settings.frequency = known.name;
                break;
            }
        }
    }
    return settings;
}

std::string flash_settings_text(const ImageHeader& header, const FlashSettings& settings) {
    return fmt::format(
        "{}, {}, {}", settings.mode.value_or(fmt::format(kUnknownFlashMode, header.flash_mode)),
        settings.size.value_or(fmt::format(kUnknownFlashSize, header.flash_size_freq & 0xF0)),
        settings.frequency.value_or(fmt::format(kUnknownFlashFrequency, header.flash_size_freq & 0x0F)));
}

std::string chip_revision_text(std::uint16_t full) { return fmt::format("v{}.{}", full / 100, full % 100); }

}  // namespace tavro

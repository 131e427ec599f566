// Chips by their image id, each chip's memory regions, and the header's flash settings as
// esptool's image-info names them.
#include <gtest/gtest.h>

#include <string>

#include "core/firmware/esp_chip.hpp"
#include "core/firmware/image_header.hpp"
#include "firmware_fixtures.hpp"

namespace tavro {
namespace {

using test_support::Bytes;

TEST(FirmwareChips, NamesByImageId) {
    const std::pair<std::uint16_t, const char*> table[] = {
        {0, "ESP32"},      {2, "ESP32-S2"},  {5, "ESP32-C3"},   {9, "ESP32-S3"},   {12, "ESP32-C2"},
        {13, "ESP32-C6"},  {16, "ESP32-H2"}, {18, "ESP32-P4"},  {20, "ESP32-C61"}, {23, "ESP32-C5"},
        {25, "ESP32-H21"}, {28, "ESP32-H4"}, {31, "ESP32-E22"}, {32, "ESP32-S31"},
    };
    // Equal sizes make the table complete in both directions: a chip added to esp_chips() without
    // a row here fails the test.
    ASSERT_EQ(esp_chips().size(), std::size(table));
    for (const auto& [id, name] : table) {
        EXPECT_EQ(chip_name(id), name) << id;
        EXPECT_EQ(chip_label(id), std::string(name) + " (id " + std::to_string(id) + ")");
    }
    // Numbers from the gaps between the known ids, one just past the last of them and the largest
    // 16-bit value. Lookups answer with nothing instead of the nearest chip.
    for (const std::uint16_t unknown : {1, 4, 7, 10, 14, 17, 19, 33, 0xFFFF}) {
        EXPECT_FALSE(chip_name(unknown)) << unknown;
        EXPECT_FALSE(find_chip(unknown));
    }
    // Unlike chip_name, the label has a text for any id, so it can be shown without checking
    // first.
    EXPECT_EQ(chip_label(77), "unknown chip (id 77)");
}

TEST(FirmwareChips, RegionsFromEachChipsOwnMap) {
    struct Case {
        std::uint16_t chip;
        std::uint32_t addr;
        const char* region;
    };
    // Many rows sit on the edges of a region: on the ESP32-S3, 0x0000FFFF is the last PADDING
    // address and 0x00010000 belongs to nothing. A specific region wins over the umbrella
    // MEM_INTERNAL around it, so 0x40374000 is IRAM while 0x403E0000 falls back to the umbrella.
    // The same address can differ by chip: 0x3C000020 is DROM on the ESP32-S3 and unknown on the
    // ESP32.
    const Case cases[] = {
        // ESP32-S3: the TAVRO's own
        {9, 0x00000000, "PADDING"},
        {9, 0x0000FFFF, "PADDING"},
        {9, 0x00010000, "unknown"},
        {9, 0x3C000020, "DROM"},
        {9, 0x3CFFFFFF, "DROM"},
        {9, 0x3D000000, "EXTRAM_DATA"},
        {9, 0x3E000000, "unknown"},
        {9, 0x3FC87FFF, "unknown"},
        {9, 0x3FC88000, "DRAM"},
        {9, 0x3FCFFFFF, "DRAM"},
        {9, 0x3FD00000, "MEM_INTERNAL"},  // only the umbrella holds it
        {9, 0x40000000, "IROM_MASK"},
        {9, 0x4001A100, "MEM_INTERNAL"},
        {9, 0x40374000, "IRAM"},
        {9, 0x403E0000, "MEM_INTERNAL"},
        {9, 0x403E2000, "unknown"},
        {9, 0x42000020, "IROM"},
        {9, 0x42800000, "unknown"},
        {9, 0x50000000, "RTC_DATA"},
        {9, 0x600FE000, "RTC_DRAM/RTC_IRAM"},
        {9, 0x60100000, "unknown"},
        {9, 0xFFFFFFFF, "unknown"},
        // ESP32 (classic)
        {0, 0x3F400020, "DROM"},
        {0, 0x3F800000, "EXTRAM_DATA"},
        {0, 0x3FF80000, "RTC_DRAM"},
        {0, 0x3FF90000, "BYTE_ACCESSIBLE"},
        {0, 0x3FFB0000, "DRAM"},
        {0, 0x3FFF0030, "DIRAM_DRAM"},
        {0, 0x40000000, "IROM"},
        {0, 0x40070000, "CACHE_PRO"},
        {0, 0x40078000, "CACHE_APP"},
        {0, 0x40080000, "IRAM"},
        {0, 0x400A0000, "DIRAM_IRAM"},
        {0, 0x400C0000, "RTC_IRAM"},
        {0, 0x400C2000, "unknown"},
        {0, 0x400D0020, "IROM"},
        {0, 0x50000000, "RTC_DATA"},
        {0, 0x3C000020, "unknown"},
        {0, 0x42000020, "unknown"},
        // ESP32-S2
        {2, 0x3F000020, "DROM"},
        {2, 0x3F500000, "EXTRAM_DATA"},
        {2, 0x3FF9E000, "RTC_DRAM"},
        {2, 0x3FFB0000, "DRAM"},
        {2, 0x40020000, "IRAM"},
        {2, 0x40070000, "RTC_IRAM"},
        {2, 0x40080020, "IROM"},
        {2, 0x50000000, "RTC_DATA"},
        {2, 0x4001A100, "MEM_INTERNAL"},
        // ESP32-C3
        {5, 0x3C000020, "DROM"},
        {5, 0x3FC8C000, "DRAM"},
        {5, 0x3FCE0000, "BYTE_ACCESSIBLE"},
        {5, 0x3FF00000, "DROM_MASK"},
        {5, 0x40000000, "IROM_MASK"},
        {5, 0x40380000, "IRAM"},
        {5, 0x42000020, "IROM"},
        {5, 0x50000000, "RTC_DRAM/RTC_IRAM"},
        {5, 0x600FE000, "MEM_INTERNAL2"},
        // ESP32-C6: one RAM reached as data and as code
        {13, 0x42800020, "DROM"},
        {13, 0x42000020, "IROM"},
        {13, 0x40800000, "DRAM/IRAM"},
        {13, 0x4087FFFF, "DRAM/IRAM"},
        {13, 0x40880000, "unknown"},
        {13, 0x4004AC00, "DROM_MASK"},
        {13, 0x50000000, "RTC_DRAM/RTC_IRAM"},
        {13, 0x3C000020, "unknown"},
        // ESP32-P4: flash reached as data and as code at the same addresses
        {18, 0x40000020, "DROM/IROM"},
        {18, 0x4FF00000, "DRAM/IRAM"},
        // a chip not in the table
        {77, 0x00000000, "unknown"},
        {77, 0x3C000020, "unknown"},
    };
    // For chip 77 find_chip finds nothing, and memory_region has to accept that result and answer
    // "unknown" even for address 0.
    for (const auto& c : cases)
        EXPECT_EQ(memory_region(find_chip(c.chip), c.addr), c.region) << c.chip << " 0x" << std::hex << c.addr;
}

// Only the first two values matter to the flash settings; the others are fixed fillers that must
// not influence the text.
ImageHeader header_with(std::uint8_t mode, std::uint8_t size_freq) { return {mode, size_freq, 0xEE, 0, 0, 99}; }

TEST(FirmwareChips, FlashSettingsAsImageInfoNamesThem) {
    struct Case {
        std::uint16_t chip;
        std::uint8_t mode, size_freq;
        const char* text;
    };
    // The high half of size_freq is the size, 1MB doubled that many times: 0x4F has 4, hence 16MB.
    // The low half is the frequency and its meaning depends on the chip: 0xF is 80m on chip 9, 60m
    // on chip 12, 48m on chip 16 and has no name on chip 13. Values without a name are printed raw
    // with a question mark, the size still in its upper position, as in 0x80.
    const Case cases[] = {
        {9, 0, 0x00, "QIO, 1MB, 40m"},
        {9, 1, 0x1F, "QOUT, 2MB, 80m"},
        {9, 2, 0x4F, "DIO, 16MB, 80m"},
        {9, 3, 0x71, "DOUT, 128MB, 26m"},
        {9, 2, 0x22, "DIO, 4MB, 20m"},
        {0, 2, 0x20, "DIO, 4MB, 40m"},
        {5, 2, 0x2F, "DIO, 4MB, 80m"},
        {12, 2, 0x2F, "DIO, 4MB, 60m"},
        {12, 2, 0x21, "DIO, 4MB, 20m"},
        {13, 2, 0x20, "DIO, 4MB, 80m"},
        {13, 2, 0x22, "DIO, 4MB, 20m"},
        {16, 2, 0x2F, "DIO, 4MB, 48m"},
        {16, 2, 0x21, "DIO, 4MB, 16m"},
        {23, 2, 0x2F, "DIO, 4MB, 80m"},
        {28, 2, 0x20, "DIO, 4MB, 48m"},
        // values without a name
        {9, 4, 0x2F, "mode 4?, 4MB, 80m"},
        {9, 2, 0x8F, "DIO, size 0x80?, 80m"},
        {9, 2, 0x23, "DIO, 4MB, freq 0x3?"},
        {13, 2, 0x2F, "DIO, 4MB, freq 0xF?"},
        {77, 2, 0x2F, "DIO, 4MB, freq 0xF?"},
    };
    for (const auto& c : cases) {
        const ImageHeader header = header_with(c.mode, c.size_freq);
        // Chip 77 passes an empty lookup result here: mode and size are still named, since they do
        // not depend on the chip, and only the frequency stays raw.
        EXPECT_EQ(flash_settings_text(header, flash_settings(header, find_chip(c.chip))), c.text)
            << c.chip << " " << int(c.mode) << " 0x" << std::hex << int(c.size_freq);
    }
    const FlashSettings dio = flash_settings(header_with(2, 0x4F), find_chip(9));
    EXPECT_EQ(dio.mode, "DIO");
    EXPECT_EQ(dio.size, "16MB");
    EXPECT_EQ(dio.frequency, "80m");
    // Mode 9 has no name, so the field is empty; the "mode 4?" style of text is added later by
    // flash_settings_text.
    EXPECT_FALSE(flash_settings(header_with(9, 0xFF), find_chip(9)).mode);
}

TEST(FirmwareChips, HeaderFieldsAndRevisions) {
    Bytes image = test_support::image_bytes({.segments = {Bytes(8, 0)}, .chip_id = 5});
    // The header bytes are overwritten after the image is built, each with a distinct value, so a
    // field read from the wrong offset shows up.
    image[2] = 3;
    image[3] = 0x3F;
    image[8] = 0xEE;
    image[14] = 1;
    image[15] = 103;  // v1.3
    image[16] = 0;
    image[17] = 0x2B;  // 299: v2.99
    image[18] = 0x01;
    // The two bytes before this one and the pair completed below are little-endian 16-bit numbers:
    // 103 + 0 * 256 = 103, and 0x2B + 0x01 * 256 = 43 + 256 = 299.
    const auto parsed = parse_image(image, 0);
    ASSERT_TRUE(parsed);
    const ImageHeader header = read_image_header(image, *parsed);
    EXPECT_EQ(header.flash_mode, 3);
    EXPECT_EQ(header.flash_size_freq, 0x3F);
    EXPECT_EQ(header.wp_pin, 0xEE);
    EXPECT_EQ(header.min_rev, 1);
    EXPECT_EQ(header.min_rev_full, 103);
    EXPECT_EQ(header.max_rev_full, 299);
    // A full revision is major * 100 + minor, and the minor part is printed without a leading
    // zero: 3 gives v0.3, 299 gives v2.99, and the largest value, 65535, gives v655.35.
    const std::pair<std::uint16_t, const char*> revisions[] = {
        {0, "v0.0"}, {3, "v0.3"}, {103, "v1.3"}, {299, "v2.99"}, {65535, "v655.35"}};
    for (const auto& [full, text] : revisions) EXPECT_EQ(chip_revision_text(full), text);
}

}  // namespace
}  // namespace tavro

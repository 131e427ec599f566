// What the virtual chip boots from its flash: bootloader, partition table and the app it names.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/flash_boot.hpp"
#include "core/firmware/loader.hpp"
#include "firmware_fixtures.hpp"

namespace tavro {
namespace {

using namespace tavro::test_support;

constexpr std::size_t kFlashSize = 0x200000;

Bytes app(std::string_view text) { return sealed({text_bytes(text)}, true); }

// An erased flash with a bootloader at 0x0 and a partition table of `rows` at 0x8000.
Bytes flash_with(const Bytes& rows) {
    Bytes flash(kFlashSize, 0xFF);
    place(flash, 0, sealed({text_bytes("second stage bootloader")}, true));
    place(flash, 0x8000, rows);
    return flash;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(FlashBoot, BootsTheAppTheTableNamesAsAMergedImage) {
    const Bytes factory = app("factory app: clock");
    const Bytes ota = app("ota app: word");
    struct Case {
        const char* name;
        Bytes rows;
        std::vector<std::pair<std::size_t, Bytes>> apps;
        Bytes booted;
    };
    const Case cases[] = {
        {"factory at 0x10000",
         partition_row(0, 0x00, 0x10000, 0x100000, "factory"),
         {{0x10000, factory}},
         factory},
        // the factory app wins over an OTA slot listed before it
        {"factory after ota_0",
         concat({partition_row(0, 0x10, 0x10000, 0x80000, "ota_0"),
                 partition_row(0, 0x00, 0x100000, 0x80000, "factory")}),
         {{0x10000, ota}, {0x100000, factory}},
         factory},
        // without a factory app the first OTA slot, moved to 0x10000 in the merged image
        {"ota_1 before ota_0",
         concat({partition_row(1, 0x02, 0x9000, 0x6000, "nvs"), partition_row(0, 0x11, 0x20000, 0x80000, "ota_1"),
                 partition_row(0, 0x10, 0x120000, 0x80000, "ota_0")}),
         {{0x20000, factory}, {0x120000, ota}},
         ota},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes flash = flash_with(c.rows);
        for (const auto& [offset, image] : c.apps) place(flash, offset, image);
        auto booted = flash_boot_image(flash);
        ASSERT_TRUE(booted) << booted.error();
        ASSERT_EQ(booted->size(), 0x10000 + c.booted.size());
        EXPECT_EQ(slice(*booted, 0, 0x10000), slice(flash, 0, 0x10000));
        EXPECT_EQ(slice(*booted, 0x10000, booted->size()), c.booted);
        // the loader takes it as a merged image: bootloader, table and the app
        auto loaded = load_bytes("virtual flash", *booted);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->images.size(), 2u);
        EXPECT_TRUE(loaded->has_partition_table);
    }
}

TEST(FlashBoot, SaysWhatIsMissing) {
    const Bytes factory_row = partition_row(0, 0x00, 0x10000, 0x100000, "factory");
    Bytes no_table(kFlashSize, 0xFF);
    // an app larger than its partition: the bootloader would not take it either
    Bytes overlong = flash_with(partition_row(0, 0x00, 0x10000, 0x1000, "factory"));
    place(overlong, 0x10000, app(std::string(0x3000, 'x')));
    place(no_table, 0, sealed({text_bytes("boot")}, true));
    struct Case {
        Bytes flash;
        std::string error;
    };
    const Case cases[] = {
        {Bytes(kFlashSize, 0xFF), kFlashNoBootloader},
        {Bytes(0x8000, 0xFF), kFlashNoBootloader},
        {no_table, fmt::format(kFlashNoPartitionTable, 0x8000)},
        {flash_with(partition_row(1, 0x02, 0x9000, 0x6000, "nvs")), kNoBootableApp},
        {flash_with(factory_row), fmt::format(kAppPartitionEmpty, "factory", 0x10000)},
        {overlong, fmt::format(kAppPartitionEmpty, "factory", 0x10000)},
        {flash_with(partition_row(0, 0x00, 0x800000, 0x100000, "factory")),
         fmt::format(kAppPartitionOutsideFlash, "factory")},
        {flash_with(partition_row(0, 0x00, 0x4000, 0x1000, "factory")),
         fmt::format(kAppPartitionOutsideFlash, "factory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto booted = flash_boot_image(c.flash);
        ASSERT_FALSE(booted);
        EXPECT_EQ(booted.error(), c.error);
    }
}

}  // namespace
}  // namespace tavro

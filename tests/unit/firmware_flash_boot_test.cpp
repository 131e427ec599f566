// What the virtual chip boots from its flash: bootloader, partition table and the app it names.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/flash_boot.hpp"
#include "core/firmware/loader.hpp"
#include "core/firmware/ota_data.hpp"
#include "firmware_fixtures.hpp"

namespace tavro {
namespace {

using namespace tavro::test_support;

// Builds flash contents in memory and checks what flash_boot_image makes of them: a merged image
// of the first 64 KiB followed by the chosen app, or an exact error text. The helpers put a
// bootloader at 0 and partition rows at 0x8000; a test then places apps at the offsets those rows
// name and compares the result byte for byte. A second group adds an otadata partition and checks
// which OTA slot its two entries select and which reason is reported. The last test reads such
// entries directly.
constexpr std::size_t kFlashSize = 0x200000;

// The text becomes the image's one segment, so apps with different texts differ in their bytes and
// comparing whole images shows which one was picked.
Bytes app(std::string_view text) { return sealed({text_bytes(text)}, true); }

// An erased flash with a bootloader at 0x0 and a partition table of `rows` at 0x8000.
Bytes flash_with(const Bytes& rows) {
    // Erased flash reads as 0xFF, so an app partition that a test leaves unwritten counts as
    // empty.
    Bytes flash(kFlashSize, 0xFF);
    place(flash, 0, sealed({text_bytes("second stage bootloader")}, true));
    place(flash, 0x8000, rows);
    return flash;
}

// Half-open range [from, to). Nothing is checked, so from <= to <= bytes.size() must hold.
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
    // In the last case ota_1 comes first in the table and at the lower offset, and holds the other
    // image as a decoy. ota_0 at 0x120000 must still win: the slot number decides, not row order
    // or address.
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
        const Bytes& image = booted->image;
        // The image ends with the app's last byte; the rest of the partition is not copied. A
        // mismatch stops the test here because the slices below need at least 0x10000 bytes.
        ASSERT_EQ(image.size(), 0x10000 + c.booted.size());
        EXPECT_EQ(slice(image, 0, 0x10000), slice(flash, 0, 0x10000));
        EXPECT_EQ(slice(image, 0x10000, image.size()), c.booted);
        // the loader takes it as a merged image: bootloader, table and the app
        auto loaded = load_bytes("virtual flash", image);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->images.size(), 2u);
        EXPECT_TRUE(loaded->has_partition_table);
    }
}

TEST(FlashBoot, SaysWhatIsMissing) {
    // Nothing is placed at 0x10000 for this row, so the partition it names stays erased.
    const Bytes factory_row = partition_row(0, 0x00, 0x10000, 0x100000, "factory");
    Bytes no_table(kFlashSize, 0xFF);
    // an app larger than its partition: the bootloader would not take it either
    Bytes overlong = flash_with(partition_row(0, 0x00, 0x10000, 0x1000, "factory"));
    // The segment alone takes 0x3000 bytes and the partition has 0x1000; the expected error is the
    // one for an empty partition.
    place(overlong, 0x10000, app(std::string(0x3000, 'x')));
    place(no_table, 0, sealed({text_bytes("boot")}, true));
    struct Case {
        Bytes flash;
        std::string error;
    };
    // The flash of 0x8000 bytes ends exactly where the table would begin, yet the missing
    // bootloader is what gets reported. Offset 0x800000 lies past the 2 MiB of flash; 0x4000 lies
    // within it but below the table, and gets the same outside-flash error.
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

namespace tavro {
namespace {

using namespace tavro::test_support;

// Both copies of otadata: `first` at the partition's start, `second` one sector later.
Bytes ota_data(const Bytes& first, const Bytes& second) {
    // Two sectors of 0x1000 bytes; what follows the 32-byte entry in either sector stays erased.
    Bytes data(0x2000, 0xFF);
    place(data, 0, first);
    place(data, 0x1000, second);
    return data;
}

Bytes erased_entry() { return Bytes(32, 0xFF); }

Bytes broken_crc(std::uint32_t seq) {
    Bytes entry = ota_select_entry(seq, 0xFFFFFFFF);
    // Bytes 28 to 31 hold the CRC. Flipping one bit makes a mismatch certain while the sequence
    // number stays readable, so a reader that skipped the check would act on it.
    entry[28] ^= 0x01;
    return entry;
}

// The slot is (seq - 1) modulo the number of OTA slots: with two slots, seq 2 gives 1, seq 3 gives
// 0 and seq 6 gives 1. The broken copy with seq 8 would give ota_1, so booting ota_0 from seq 1
// shows that it was ignored.
TEST(FlashBoot, OtaDataSelectsTheSlotAsTheBootloaderDoes) {
    const Bytes factory = app("factory app");
    const Bytes ota0 = app("slot zero");
    const Bytes ota1 = app("slot one");
    const Bytes two_slots = concat({partition_row(1, 0x00, 0xd000, 0x2000, "otadata"),
                                    partition_row(0, 0x10, 0x20000, 0x80000, "ota_0"),
                                    partition_row(0, 0x11, 0xa0000, 0x80000, "ota_1")});
    const Bytes with_factory = concat({two_slots, partition_row(0, 0x00, 0x120000, 0x80000, "factory")});
    struct Case {
        const char* name;
        Bytes rows;
        Bytes otadata;
        // False leaves the ota_1 partition erased, which forces the fallback.
        bool ota1_written = true;
        Bytes booted;
        std::string label;
        BootReason reason;
    };
    const Case cases[] = {
        {"seq 2 selects ota_1", two_slots, ota_data(ota_select_entry(2, 0), erased_entry()), true, ota1, "ota_1",
         BootReason::OtaDataSelects},
        {"seq 3 wraps to ota_0", two_slots, ota_data(erased_entry(), ota_select_entry(3, 0)), true, ota0, "ota_0",
         BootReason::OtaDataSelects},
        {"the higher sequence wins", two_slots, ota_data(ota_select_entry(5, 2), ota_select_entry(6, 2)), true,
         ota1, "ota_1", BootReason::OtaDataSelects},
        {"a copy with a broken CRC is ignored", two_slots, ota_data(broken_crc(8), ota_select_entry(1, 2)), true,
         ota0, "ota_0", BootReason::OtaDataSelects},
        {"erased otadata, no factory: ota_0", two_slots, ota_data(erased_entry(), erased_entry()), true, ota0,
         "ota_0", BootReason::OtaDataErased},
        {"erased otadata: the factory app", with_factory, ota_data(erased_entry(), erased_entry()), true, factory,
         "factory", BootReason::OtaDataErased},
        {"invalid otadata: the factory app", with_factory, ota_data(broken_crc(2), broken_crc(3)), true, factory,
         "factory", BootReason::OtaDataInvalid},
        // the selected slot holds nothing: the bootloader falls back to the slots below it
        {"empty ota_1 falls back to ota_0", two_slots, ota_data(ota_select_entry(2, 0), erased_entry()), false,
         ota0, "ota_0", BootReason::OtaDataSelects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes flash = flash_with(c.rows);
        place(flash, 0xd000, c.otadata);
        place(flash, 0x20000, ota0);
        if (c.ota1_written) place(flash, 0xa0000, ota1);
        // Written even where the table has no factory row; booting it there would mean the table
        // was not followed.
        place(flash, 0x120000, factory);
        auto booted = flash_boot_image(flash);
        ASSERT_TRUE(booted) << booted.error();
        EXPECT_EQ(slice(booted->image, 0x10000, booted->image.size()), c.booted);
        EXPECT_EQ(booted->partition.label, c.label);
        // The reason tells how otadata was read, not where the search ended: when an empty ota_1
        // falls back to ota_0 it is still OtaDataSelects.
        EXPECT_EQ(booted->choice.reason, c.reason);
    }
}

TEST(OtaData, EntriesCarryTheCrcOfTheirSequence) {
    // as a device that booted its first OTA update holds it: 01 00 00 00, 20 x FF, state, CRC
    const Bytes entry = ota_select_entry(1, 2);
    EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 4), (Bytes{0x01, 0x00, 0x00, 0x00}));
    // Literal bytes, because a CRC routine shared by writer and reader could be wrong and still
    // agree with itself.
    EXPECT_EQ(Bytes(entry.begin() + 28, entry.end()), (Bytes{0x9a, 0x98, 0x43, 0x47}));
    auto read = read_ota_data(ota_data(entry, broken_crc(1)));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->entries[0].valid);
    EXPECT_FALSE(read->entries[1].valid);
    // The second entry needs bytes 0x1000 to 0x101F. One byte short, the whole read fails,
    // although the first entry is complete.
    EXPECT_FALSE(read_ota_data(Bytes(0x1000 + 31, 0xFF)));
}

}  // namespace
}  // namespace tavro

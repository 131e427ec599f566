// What a firmware file says about itself: checksum and digest, segment regions, the app and
// bootloader descriptions, the partition table, and the JSON the page receives.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/common/text.hpp"
#include "core/firmware/details_view.hpp"
#include "core/firmware/esp_chip.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/fw_view.hpp"
#include "core/firmware/loader.hpp"
#include "firmware_fixtures.hpp"

namespace tavro {
namespace {

using test_support::Bytes;
using test_support::concat;
using test_support::fixed_text;
using test_support::image_bytes;
using test_support::ImageLayout;
using test_support::partition_row;
using test_support::place;
using test_support::put_u32;
using test_support::sealed;
using test_support::text_bytes;

// Parses an image that the test expects to be well formed. ASSERT cannot be used in a function
// that returns a value, so a failure is recorded with EXPECT and an empty ImageInfo lets the test
// go on.
ImageInfo parsed(const Bytes& data, std::uint64_t at = 0) {
    auto image = parse_image(data, at);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : ImageInfo{};
}

TEST(FirmwareIntegrity, ChecksumIsSeedXorEverySegmentByteAtTheEndOfItsBlock) {
    struct Case {
        std::string name;
        std::vector<Bytes> segments;
        std::uint8_t computed;  // worked out by hand
        std::uint64_t offset;   // of the checksum byte
    };
    // The layout is a 24-byte header, then 8 bytes plus the data for each segment, then padding so
    // that the checksum is the last byte of a 16-byte block. Equal bytes cancel in pairs under
    // XOR: sixteen times 0x11 leaves the seed 0xEF, while 15 or 21 times leaves 0xEF ^ 0x11.
    // Sixteen data bytes end at 48, a block border, so the checksum needs a new block and sits at
    // 63.
    const Case cases[] = {
        // 0xEF ^ 1 ^ 2 ^ 4; 24 + 8 + 2 + 8 + 1 = 43, so the byte closes the block at 47.
        {"two segments", {Bytes{0x01, 0x02}, Bytes{0x04}}, 0xE8, 47},
        // Fifteen bytes end the segments at 47, which already closes a block: no padding.
        {"no padding needed", {Bytes(15, 0x11)}, 0xEF ^ 0x11, 47},
        {"a whole block of padding avoided", {Bytes(16, 0x11)}, 0xEF, 63},
        {"longer than a word, odd count", {Bytes(21, 0x11)}, 0xEF ^ 0x11, 63},
        {"empty segment", {Bytes{}}, 0xEF, 47},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The checksum byte is passed in by hand, so the expected value does not come from the
        // code under test. The false leaves out the digest, which makes the checksum the last byte
        // of the image.
        const Bytes good = sealed(c.segments, false, c.computed);
        const auto integrity = check_integrity(good, parsed(good));
        EXPECT_EQ(integrity.checksum.status, CheckStatus::Valid);
        EXPECT_EQ(integrity.checksum.offset, c.offset);
        EXPECT_EQ(integrity.checksum.computed, c.computed);
        EXPECT_FALSE(integrity.hash_appended);
        EXPECT_FALSE(integrity.digest);

        // A single wrong bit has to be reported, with the stored and the computed value both kept
        // for display.
        const Bytes bad = sealed(c.segments, false, static_cast<std::uint8_t>(c.computed ^ 0x40));
        const auto broken = check_integrity(bad, parsed(bad)).checksum;
        EXPECT_EQ(broken.status, CheckStatus::Invalid);
        EXPECT_EQ(broken.stored, c.computed ^ 0x40);
        EXPECT_EQ(broken.computed, c.computed);

        // Dropping the last byte removes exactly the checksum. The segments are still complete, so
        // the value can be computed although there is nothing to compare it with: the status is
        // Absent, not Invalid.
        const Bytes cut(good.begin(), good.end() - 1);
        const auto absent = check_integrity(cut, parsed(cut)).checksum;
        EXPECT_EQ(absent.status, CheckStatus::Absent);
        EXPECT_EQ(absent.stored, std::nullopt);
        EXPECT_EQ(absent.computed, c.computed);
    }
}

TEST(FirmwareIntegrity, BlocksAreCountedFromTheImageStart) {
    // An image at file offset 5: its checksum byte is at image offset 47, file offset 52.
    const Bytes image = sealed({Bytes{0x01, 0x02}, Bytes{0x04}}, true, 0xE8);
    // Five bytes in front shift the image off the 16-byte grid of the file. Its segments then end
    // at file offset 48, so counting blocks from the start of the file would look for the checksum
    // at 63 and not at 52.
    Bytes file(5, 0x00);
    file.insert(file.end(), image.begin(), image.end());
    const auto integrity = check_integrity(file, parsed(file, 5));
    EXPECT_EQ(integrity.checksum.status, CheckStatus::Valid);
    EXPECT_EQ(integrity.checksum.offset, 52u);
    ASSERT_TRUE(integrity.digest);
    EXPECT_EQ(integrity.digest->status, CheckStatus::Valid);
    EXPECT_EQ(integrity.digest->offset, 53u);
}

TEST(FirmwareIntegrity, DigestValidInvalidOrAbsent) {
    // Forty equal bytes cancel out, so the checksum is the seed 0xEF. The segment ends at 24 + 8 +
    // 40 = 72, the checksum sits at 79, and the 32 digest bytes follow from 80.
    const Bytes good = sealed({Bytes(40, 0x5A)}, true, 0xEF);
    ASSERT_EQ(good.size(), 80u + 32u);
    const Sha256Bytes expected = sha256_of(std::span(good).first(80));
    struct Case {
        std::string name;
        Bytes data;
        CheckStatus status;
        bool stored;
        bool computed;
    };
    Bytes flipped = good;
    flipped.back() ^= 0x01;
    Bytes checksum_flipped = good;  // the digest covers the checksum byte too
    checksum_flipped[79] ^= 0x01;
    // The stored digest counts as present only when all 32 bytes are there, so one byte short
    // equals none. It can be computed as soon as the 80 bytes it covers are there; with 79 neither
    // value exists.
    const Case cases[] = {
        {"valid", good, CheckStatus::Valid, true, true},
        {"last byte flipped", flipped, CheckStatus::Invalid, true, true},
        {"checksum byte flipped", checksum_flipped, CheckStatus::Invalid, true, true},
        {"one byte short", Bytes(good.begin(), good.end() - 1), CheckStatus::Absent, false, true},
        {"ends after the checksum", Bytes(good.begin(), good.begin() + 80), CheckStatus::Absent, false, true},
        {"ends before the checksum", Bytes(good.begin(), good.begin() + 79), CheckStatus::Absent, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto integrity = check_integrity(c.data, parsed(c.data));
        EXPECT_TRUE(integrity.hash_appended);
        // The digest entry exists even when the file ends too early, because the header announced
        // one. That separates a cut file from an image made without a digest.
        ASSERT_TRUE(integrity.digest);
        EXPECT_EQ(integrity.digest->status, c.status);
        EXPECT_EQ(integrity.digest->offset, 80u);
        EXPECT_EQ(integrity.digest->stored.has_value(), c.stored);
        EXPECT_EQ(integrity.digest->computed.has_value(), c.computed);
    }
    EXPECT_EQ(check_integrity(good, parsed(good)).digest->computed, expected);
    // Damage to the stored digest leaves the computed one alone, since the digest does not cover
    // itself.
    EXPECT_EQ(check_integrity(flipped, parsed(flipped)).digest->computed, expected);

    // Only the value 1 announces a digest.
    Bytes flag_two = good;
    // Byte 23 is the last of the header and holds the digest flag.
    flag_two[23] = 2;
    EXPECT_FALSE(check_integrity(flag_two, parsed(flag_two)).digest);
}

// Builds the description by hand: magic and secure version fill 8 bytes, zeros lead up to offset
// 16, then come version at 16, project name at 48, time at 80, date at 96, IDF version at 112 and
// the ELF digest at 144, ending at 176. The rest is zeros up to the full 256. A smaller size cuts
// the end off, which the test uses for an incomplete record.
Bytes app_record(std::string_view project, std::size_t size = 256) {
    Bytes out;
    put_u32(out, esp_image::kAppDescriptionMagic);
    put_u32(out, 7);  // secure version
    out.resize(16, 0x00);
    out = concat({out, fixed_text("v2.0.1-dirty", 32), fixed_text(project, 32), fixed_text("09:30:00", 16),
                  fixed_text("Dec 15 2026", 16), fixed_text("v5.1.2", 32), Bytes(32, 0xAB)});
    out.resize(size, 0x00);
    return out;
}

TEST(FirmwareDescriptions, AppDescriptionFromTheFirstSegment) {
    const Bytes image = image_bytes({.segments = {app_record("tavro_words"), Bytes(8, 0)}});
    const auto desc = read_app_description(image, parsed(image));
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->version, "v2.0.1-dirty");
    EXPECT_EQ(desc->project_name, "tavro_words");
    EXPECT_EQ(desc->time, "09:30:00");
    EXPECT_EQ(desc->date, "Dec 15 2026");
    EXPECT_EQ(desc->idf_ver, "v5.1.2");
    EXPECT_EQ(desc->secure_version, 7u);
    std::string elf_sha256;
    for (int i = 0; i < 32; ++i) elf_sha256 += "ab";
    EXPECT_EQ(hex_text(desc->app_elf_sha256), elf_sha256);
    // The two descriptions have different magic words, so a record of one kind must not be read as
    // the other.
    EXPECT_FALSE(read_bootloader_description(image, parsed(image)));

    // A field without NUL is the whole field; bytes that are not UTF-8 become U+FFFD.
    Bytes odd = app_record("");
    // Bytes 48 to 79 are the project name. Filled completely, it has no NUL to stop at, and the
    // reader must stop at 32 characters and not run on into the time field.
    std::fill(odd.begin() + 48, odd.begin() + 80, 'x');
    odd[16] = 0xFF;
    odd[17] = 0x00;
    const Bytes odd_image = image_bytes({.segments = {odd}});
    const auto odd_desc = read_app_description(odd_image, parsed(odd_image));
    ASSERT_TRUE(odd_desc);
    EXPECT_EQ(odd_desc->project_name, std::string(32, 'x'));
    EXPECT_EQ(odd_desc->version, "\xEF\xBF\xBD");

    // Only in the first segment, only whole, only with the magic word.
    for (const Bytes& data : {image_bytes({.segments = {Bytes(8, 0), app_record("second")}}),
                              image_bytes({.segments = {app_record("short", 255)}, .trailer = 300}),
                              image_bytes({.segments = {Bytes(256, 0x32)}})}) {
        EXPECT_FALSE(read_app_description(data, parsed(data)));
    }
}

// The layout is the magic byte 0x50 with three zeros, the version, 32 bytes of IDF version and 24
// of date and time, 64 bytes in all, then zeros up to 80. As with app_record, a smaller size makes
// an incomplete record.
Bytes bootloader_record(std::size_t size = 80) {
    Bytes out{0x50, 0x00, 0x00, 0x00};
    put_u32(out, 3);
    out = concat({out, fixed_text("v5.1.2", 32), fixed_text("Dec 15 2026 09:30:00", 24)});
    out.resize(size, 0x00);
    return out;
}

TEST(FirmwareDescriptions, BootloaderDescriptionFromTheFirstSegment) {
    const Bytes image = image_bytes({.segments = {bootloader_record()}});
    const auto desc = read_bootloader_description(image, parsed(image));
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->version, 3u);
    EXPECT_EQ(desc->idf_ver, "v5.1.2");
    EXPECT_EQ(desc->date_time, "Dec 15 2026 09:30:00");
    EXPECT_FALSE(read_app_description(image, parsed(image)));

    // One byte short of the record, with 200 bytes behind the segment, so only the segment's own
    // length can rule it out.
    const Bytes short_record = image_bytes({.segments = {bootloader_record(79)}, .trailer = 200});
    EXPECT_FALSE(read_bootloader_description(short_record, parsed(short_record)));
    Bytes other_magic = bootloader_record();
    other_magic[0] = 0x51;
    const Bytes other = image_bytes({.segments = {other_magic}});
    EXPECT_FALSE(read_bootloader_description(other, parsed(other)));
}

// Makes the row that closes a table: two 0xEB bytes, 0xFF up to 16, then the 16 digest bytes,
// which gives the 32 bytes of an ordinary row. The digest covers the rows passed in, so they have
// to be exactly those that stand before it.
Bytes md5_row(const Bytes& rows) {
    Bytes row{0xEB, 0xEB};
    row.resize(16, 0xFF);
    const Md5Bytes digest = md5_of(rows);
    row.insert(row.end(), digest.begin(), digest.end());
    return row;
}

// Three rows of 32 bytes, so an MD5 row placed after them starts 96 bytes into the table. The last
// one carries flags 3, and the others leave the flags out.
Bytes three_rows() {
    return concat({partition_row(1, 2, 0x9000, 0x6000, "nvs"), partition_row(1, 1, 0xF000, 0x1000, "phy_init"),
                   partition_row(0, 0, 0x10000, 0x100000, "factory", 3)});
}

// The table at offset 0x20 of a buffer: 0x20 bytes of anything, then `table`.
Bytes at_0x20(const Bytes& table) { return concat({Bytes(0x20, 0x00), table}); }

TEST(FirmwarePartitionTable, EntriesMd5RowAndWhereReadingStops) {
    const Bytes rows = three_rows();
    Bytes tampered_md5 = md5_row(rows);
    tampered_md5.back() ^= 1;
    // Byte 5 lies in the 0xFF padding. The digest in the row is still right, but without the
    // padding the row is not taken for an MD5 row and ends the table as invalid.
    Bytes eb_not_padded = md5_row(rows);
    eb_not_padded[5] = 0x00;
    Bytes many;
    for (int i = 0; i < 100; ++i) many = concat({many, partition_row(1, 0x81, 0, 0x1000, "fat")});
    struct Case {
        std::string name;
        Bytes data;
        std::size_t entries;
        CheckStatus md5;
        TableEnd end;
    };
    // The MD5 state and the way reading ended are independent: a second MD5 row stops the reading
    // but leaves the first one valid. Two magic bytes already count as a table, with no entries.
    // The end marker needs a full row, so 31 bytes of 0xFF are the end of the file. Of the 100
    // rows 96 are taken, which is 96 * 32 = 3072 bytes.
    const Case cases[] = {
        {"entries, MD5 row, end", at_0x20(concat({rows, md5_row(rows), Bytes(64, 0xFF)})), 3, CheckStatus::Valid,
         TableEnd::EndMarker},
        {"MD5 row contradicted", at_0x20(concat({rows, tampered_md5, Bytes(32, 0xFF)})), 3, CheckStatus::Invalid,
         TableEnd::EndMarker},
        {"no MD5 row", at_0x20(concat({rows, Bytes(32, 0xFF)})), 3, CheckStatus::Absent, TableEnd::EndMarker},
        {"MD5 row without its padding", at_0x20(concat({rows, eb_not_padded})), 3, CheckStatus::Absent,
         TableEnd::InvalidRow},
        {"second MD5 row", at_0x20(concat({rows, md5_row(rows), md5_row(rows)})), 3, CheckStatus::Valid,
         TableEnd::InvalidRow},
        {"garbage row", at_0x20(concat({rows, Bytes(32, 0x00)})), 3, CheckStatus::Absent, TableEnd::InvalidRow},
        {"file ends inside a row", at_0x20(concat({rows, Bytes(31, 0xFF)})), 3, CheckStatus::Absent,
         TableEnd::FileEnd},
        {"only the magic", at_0x20(Bytes{0xAA, 0x50}), 0, CheckStatus::Absent, TableEnd::FileEnd},
        {"more rows than the table can have", at_0x20(many), 96, CheckStatus::Absent, TableEnd::SizeLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = read_partition_table(c.data, 0x20);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->offset, 0x20u);
        EXPECT_EQ(table->entries.size(), c.entries);
        EXPECT_EQ(table->md5.status, c.md5);
        EXPECT_EQ(table->end, c.end);
    }

    // The buffer is a temporary that is gone after this statement, while the entries are read
    // further down, so the table must own its labels and not point into the file's bytes.
    const auto table = read_partition_table(at_0x20(concat({rows, md5_row(rows), Bytes(32, 0xFF)})), 0x20);
    // Checked with ASSERT because entries[2] below would be out of range otherwise.
    ASSERT_TRUE(table && table->entries.size() == 3);
    const PartitionEntry& factory = table->entries[2];
    EXPECT_EQ(factory.label, "factory");
    EXPECT_EQ(factory.type, 0);
    EXPECT_EQ(factory.subtype, 0);
    EXPECT_EQ(factory.offset, 0x10000u);
    EXPECT_EQ(factory.size, 0x100000u);
    EXPECT_EQ(factory.flags, 3u);
    EXPECT_EQ(table->entries[1].label, "phy_init");
    EXPECT_EQ(table->md5.offset, 0x20u + 3 * 32);
    EXPECT_EQ(table->md5.computed, md5_of(rows));

    // No table at all, in contrast to a table without entries: the first row is already an end
    // marker, one byte is too short for the magic, and the last offset lies far beyond the 96
    // bytes of data.
    EXPECT_FALSE(read_partition_table(at_0x20(Bytes(64, 0xFF)), 0x20));
    EXPECT_FALSE(read_partition_table(Bytes{0xAA}, 0));
    EXPECT_FALSE(read_partition_table(rows, 1u << 20));
}

TEST(FirmwarePartitionTable, TypeAndSubtypeNames) {
    struct Case {
        std::uint8_t type, subtype;
        const char* type_name;
        const char* subtype_name;
    };
    // A subtype has a meaning only together with its type: 0x00 is "factory" for an app, "ota" for
    // data and a bare number for type 0x40. The app subtypes 0x10 to 0x1F are the OTA slots,
    // numbered from 0x10, so 0x1F is ota_15. Values without a name are shown as two hex digits.
    const Case cases[] = {
        {0, 0x00, "app", "factory"},   {0, 0x10, "app", "ota_0"},     {0, 0x1F, "app", "ota_15"},
        {0, 0x20, "app", "test"},      {0, 0x21, "app", "0x21"},      {0, 0x01, "app", "0x01"},
        {1, 0x00, "data", "ota"},      {1, 0x01, "data", "phy"},      {1, 0x02, "data", "nvs"},
        {1, 0x03, "data", "coredump"}, {1, 0x04, "data", "nvs_keys"}, {1, 0x05, "data", "efuse"},
        {1, 0x81, "data", "fat"},      {1, 0x82, "data", "spiffs"},   {1, 0x06, "data", "0x06"},
        {0x40, 0x00, "0x40", "0x00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(partition_type_name(c.type), c.type_name);
        EXPECT_EQ(partition_subtype_name(c.type, c.subtype), c.subtype_name)
            << c.type_name << " " << c.subtype_name;
    }
}

// A merged file made byte by byte: bootloader at 0, partition table at 0x8000, app at 0x10000.
Bytes merged_file(bool break_app_checksum) {
    // No checksum is passed in here, unlike in the integrity tests; the files made this way are
    // expected to verify.
    Bytes file = sealed({bootloader_record(), Bytes(8, 0x90)}, true);
    const Bytes rows = three_rows();
    place(file, 0x8000, concat({rows, md5_row(rows), Bytes(32, 0xFF)}));
    Bytes app = sealed({app_record("tavro_words"), Bytes(4, 0x00)}, true);
    // The bit is flipped after sealing. The digest was made over the original byte, so this one
    // change spoils the checksum and the digest together.
    if (break_app_checksum) app[0x12F] ^= 0x10;  // 24 + 8 + 256 + 8 + 4 = 0x12C: the byte closes that block
    place(file, 0x10000, app);
    return file;
}

TEST(FirmwareDetails, LoaderGathersThemAndNeverFailsOnThem) {
    const Bytes good = merged_file(false);
    auto info = load_bytes("m.bin", good);
    ASSERT_TRUE(info) << info.error();
    ASSERT_EQ(info->details.images.size(), 2u);
    EXPECT_TRUE(info->details.images[0].bootloader_description);
    EXPECT_FALSE(info->details.images[0].app_description);
    EXPECT_TRUE(info->details.images[1].app_description);
    EXPECT_FALSE(info->details.images[1].bootloader_description);
    ASSERT_TRUE(info->details.partition_table);
    EXPECT_EQ(info->details.partition_table->md5.status, CheckStatus::Valid);
    for (const auto& image : info->details.images) {
        EXPECT_EQ(image.integrity.checksum.status, CheckStatus::Valid);
        EXPECT_EQ(image.integrity.digest->status, CheckStatus::Valid);
    }
    EXPECT_FALSE(is_corrupt(info->details));

    // Damage changes the details and nothing else.
    auto damaged = load_bytes("m.bin", merged_file(true));
    ASSERT_TRUE(damaged) << damaged.error();
    // The offset counts from the start of the file: image base 0x10000 plus 0x12F inside the
    // image.
    EXPECT_EQ(damaged->details.images[1].integrity.checksum.offset, 0x1012Fu);
    EXPECT_EQ(damaged->details.images[1].integrity.checksum.status, CheckStatus::Invalid);
    EXPECT_EQ(damaged->details.images[1].integrity.digest->status, CheckStatus::Invalid);
    EXPECT_TRUE(is_corrupt(damaged->details));
    // The basic view must be identical for both files. Only the details may show the damage, so a
    // damaged file is still loaded and described.
    EXPECT_EQ(fw_view(*damaged), fw_view(*info));

    // So does a contradicted MD5 row alone.
    Bytes bad_table = good;
    // Skips the three rows and the 16 marker bytes of the MD5 row and lands inside the stored
    // digest. The entries stay readable; only the comparison fails.
    bad_table[0x8000 + 3 * 32 + 20] ^= 1;
    auto table_damaged = load_bytes("m.bin", bad_table);
    ASSERT_TRUE(table_damaged);
    EXPECT_TRUE(is_corrupt(table_damaged->details));
}

TEST(FirmwareDetails, ViewKeysFollowFwViewAndCarryTheWholeShape) {
    // The digest is made over the wrong checksum byte, so it is valid while the checksum is not:
    // 0xE9 is the stored 233 and 0xE8 the computed 232 in the text below. One failed check is
    // enough for "corrupt":true.
    const Bytes image = sealed({Bytes{0x01, 0x02}, Bytes{0x04}}, true, 0xE9);  // 0xE8 is right
    auto info = load_bytes("/tmp/a.bin", concat({image, Bytes(8, 0x00)}));
    ASSERT_TRUE(info) << info.error();
    const Json view = fw_view_with_details(*info);
    std::vector<std::string> keys;
    for (const auto& item : view.items()) keys.push_back(item.key());
    // Comparing the list of keys also fixes their order: the details come last, after the keys of
    // the basic view.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "size", "kind", "kind_label", "images",
                                              "has_partition_table", "server", "user", "wifi", "details"}));
    Json expected_without_details = view;
    expected_without_details.erase("details");
    EXPECT_EQ(expected_without_details, to_json(fw_view(*info)));

    // The digest covers the first 48 bytes, up to and including the checksum at 47. The first
    // segment's data starts at 24 + 8 = 32, the second's at 32 + 2 + 8 = 42.
    const Sha256Bytes digest = sha256_of(std::span(image).first(48));
    const std::string want = R"({"corrupt":true,"images":[{"base":0,)"
                             R"("checksum":{"status":"invalid","offset":47,"stored":233,"computed":232},)"
                             R"("hash_appended":true,)"
                             R"("digest":{"status":"valid","offset":48,"stored":")" +
                             hex_text(digest) + R"(","computed":")" + hex_text(digest) +
                             R"("},)"
                             R"("app_description":null,"bootloader_description":null,"segments":[)"
                             R"({"load_addr":1006632992,"data_len":2,"data_offset":32,"region":"DROM"},)"
                             R"({"load_addr":1006698528,"data_len":1,"data_offset":42,"region":"DROM"}],)"
                             R"("chip_id":9,"chip_name":"ESP32-S3",)"
                             R"("flash":{"mode":"QIO","size":"1MB","frequency":"40m","text":"QIO, 1MB, 40m"},)"
                             R"("min_chip_revision":0,"max_chip_revision":0}],)"
                             R"("esp32_bootloader":null,"partition_table":null})";
    // Comparing the dumped text pins the names, order and null values of the keys at once, so any
    // change to the shape of the JSON fails here.
    EXPECT_EQ(view["details"].dump(), want);
}

TEST(FirmwareDetails, PartitionTableViewForThePage) {
    const Bytes file = merged_file(false);
    auto info = load_bytes("m.bin", file);
    ASSERT_TRUE(info) << info.error();
    const Json table = details_view(info->details, info->images)["partition_table"];
    EXPECT_EQ(table["offset"], 0x8000);
    EXPECT_EQ(table["end"], "end_marker");
    EXPECT_EQ(table["md5"]["status"], "valid");
    // Directly after the three 32-byte rows.
    EXPECT_EQ(table["md5"]["offset"], 0x8000 + 96);
    EXPECT_EQ(table["md5"]["stored"], hex_text(md5_of(three_rows())));
    // Flags 3 has both low bits set, and the view spells them out as encrypted and readonly next
    // to the raw number.
    EXPECT_EQ(table["entries"][2].dump(),
              R"({"label":"factory","type":0,"type_name":"app","subtype":0,"subtype_name":"factory",)"
              R"("offset":65536,"size":1048576,"flags":3,"encrypted":true,"readonly":true})");
    EXPECT_EQ(table["entries"][0]["subtype_name"], "nvs");
    const Json boot = details_view(info->details, info->images)["images"][0]["bootloader_description"];
    EXPECT_EQ(boot.dump(), R"({"version":3,"idf_ver":"v5.1.2","date_time":"Dec 15 2026 09:30:00"})");
    const Json app = details_view(info->details, info->images)["images"][1]["app_description"];
    std::vector<std::string> keys;
    for (const auto& item : app.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "project_name", "time", "date", "idf_ver",
                                              "secure_version", "app_elf_sha256"}));
}

// An ESP32 (classic) flash image: erased flash up to its bootloader at 0x1000, the partition
// table at 0x8000, the application at 0x10000; every image carries chip id 0.
Bytes esp32_merged_file(std::uint16_t boot_chip = kEsp32ChipId) {
    // The fill of 0xFF leaves nothing at offset 0 that could be taken for an image, which the
    // search at 0x1000 depends on.
    Bytes file(0x1000, 0xFF);
    // The chip id is a parameter so that a test can put an otherwise complete bootloader of
    // another chip in the same place.
    place(file, 0x1000, sealed({bootloader_record(), Bytes(8, 0x90)}, true, std::nullopt, boot_chip));
    const Bytes rows = three_rows();
    place(file, 0x8000, concat({rows, md5_row(rows), Bytes(32, 0xFF)}));
    place(file, 0x10000, sealed({app_record("esp32_words"), Bytes(4, 0x00)}, true, std::nullopt, kEsp32ChipId));
    return file;
}

TEST(FirmwareDetails, Esp32BootloaderAt0x1000) {
    const Bytes file = esp32_merged_file();
    auto info = load_bytes("esp32.bin", file);
    ASSERT_TRUE(info) << info.error();
    ASSERT_EQ(info->images.size(), 1u);  // the specified images: the application only
    EXPECT_EQ(info->images[0].base, 0x10000u);
    // The bootloader is kept apart from the list of images, so code that goes through info->images
    // does not meet it, while is_corrupt takes it into account.
    const auto& boot = info->details.esp32_bootloader;
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->image.base, 0x1000u);
    EXPECT_EQ(boot->details.integrity.checksum.status, CheckStatus::Valid);
    EXPECT_EQ(boot->details.integrity.digest->status, CheckStatus::Valid);
    ASSERT_TRUE(boot->details.bootloader_description);
    EXPECT_EQ(boot->details.bootloader_description->idf_ver, "v5.1.2");
    EXPECT_FALSE(is_corrupt(info->details));

    const Json view = details_view(info->details, info->images);
    EXPECT_EQ(view["esp32_bootloader"]["base"], 0x1000);
    EXPECT_EQ(view["esp32_bootloader"]["chip_name"], "ESP32");
    EXPECT_EQ(view["esp32_bootloader"]["bootloader_description"]["version"], 3);
    EXPECT_EQ(view["images"][0]["chip_name"], "ESP32");
    EXPECT_EQ(view["images"].size(), 1u);

    // A damaged bootloader makes the file corrupt like any other image.
    Bytes damaged = file;
    // The first data byte of the first segment, after the 24-byte header and the 8-byte segment
    // header. The headers stay intact, so the image is still found and only its content fails the
    // checks.
    damaged[0x1000 + 0x20] ^= 1;
    auto broken = load_bytes("esp32.bin", damaged);
    ASSERT_TRUE(broken && broken->details.esp32_bootloader);
    EXPECT_EQ(broken->details.esp32_bootloader->details.integrity.checksum.status, CheckStatus::Invalid);
    EXPECT_TRUE(is_corrupt(broken->details));

    // Only the ESP32's chip id, only without an image at 0, only a whole image.
    Bytes with_image_at_0 = file;
    // This small image ends well before 0x1000, so the bootloader behind it is untouched. It is
    // passed over only because offset 0 now holds an image.
    place(with_image_at_0, 0, sealed({Bytes(16, 0x42)}, true, std::nullopt, kEsp32ChipId));
    Bytes cut_header = file;
    cut_header[0x1001] = 0;  // segment count 0
    for (const auto& [name, data] :
         std::vector<std::pair<std::string, Bytes>>{{"S3 chip id at 0x1000", esp32_merged_file(kEsp32S3ChipId)},
                                                    {"an image at 0", with_image_at_0},
                                                    {"no image header", cut_header}}) {
        SCOPED_TRACE(name);
        auto other = load_bytes("x.bin", data);
        // All three files still load; the missing bootloader is no error, it just leaves its field
        // empty.
        ASSERT_TRUE(other) << other.error();
        EXPECT_FALSE(other->details.esp32_bootloader);
    }
}

// Files cut anywhere near the structures the details read: every read stays inside the buffer
// (the sanitizer build watches), and the loader's answer is what it would be without details.
TEST(FirmwareDetails, TruncatedFilesAreReadInsideTheirBytes) {
    for (const Bytes& file : {merged_file(false), esp32_merged_file()}) {
        std::vector<std::size_t> lengths;
        // The lengths are dense around the start of each structure and skip the filler between
        // them, which keeps the number of loads down. The last range runs to file.size()
        // inclusive, so the uncut file is covered too. The first two ranges cover bootloaders at 0
        // and at 0x1000.
        for (std::size_t n = 32; n < 0x200; ++n) lengths.push_back(n);
        for (std::size_t n = 0x1000; n < 0x1200; ++n) lengths.push_back(n);
        for (std::size_t n = 0x8000; n < 0x8100; ++n) lengths.push_back(n);
        for (std::size_t n = 0x10000; n <= file.size(); ++n) lengths.push_back(n);
        for (const std::size_t n : lengths) {
            // A copy of exactly n bytes, not a view into the whole file: a read past the cut then
            // leaves the allocation, where the sanitizer can see it.
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
            auto info = load_bytes("cut.bin", cut);
            // Many cuts leave nothing that the loader accepts. Refusing them is a proper answer;
            // this test is about the reads on the way there.
            if (!info) continue;
            // An image cut in the middle still gets its entry in the details, so the two lists can
            // be walked side by side by index.
            ASSERT_EQ(info->details.images.size(), info->images.size());
            (void)details_view(info->details, info->images).dump();
        }
    }
}

}  // namespace
}  // namespace tavro

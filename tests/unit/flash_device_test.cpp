// The look at a device before a write: the device program's answer read strictly, the card and
// the slot its bootloader will start, the security gate, and the backups' ids.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/text.hpp"
#include "core/firmware/ota_data.hpp"
#include "core/flash/backup_store.hpp"
#include "core/flash/device_card.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/security_gate.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::TempFolder;

// Lowest byte first, as the chip's tables and image headers store numbers: 0x10000 becomes 00 00
// 01 00. The four bytes must already exist in the vector.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One 32-byte entry of an ESP partition table: the magic AA 50, type, subtype, offset at 4, size
// at 8, label at 12. The label field has 16 bytes, and what the label leaves over stays zero, as
// do the flags after it.
std::vector<std::uint8_t> row(std::uint8_t type, std::uint8_t subtype, std::uint32_t offset, std::uint32_t size,
                              const std::string& label) {
    std::vector<std::uint8_t> bytes(32, 0);
    bytes[0] = 0xAA;
    bytes[1] = 0x50;
    bytes[2] = type;
    bytes[3] = subtype;
    put_u32(bytes, 4, offset);
    put_u32(bytes, 8, size);
    std::copy(label.begin(), label.end(), bytes.begin() + 12);
    return bytes;
}

// otadata, ota_0 at 0x10000, ota_1 at 0x110000, rows then erased flash.
std::string two_slot_table() {
    std::vector<std::uint8_t> table;
    for (const auto& r : {row(1, 0, 0xD000, 0x2000, "otadata"), row(0, 0x10, 0x10000, 0x100000, "ota_0"),
                          row(0, 0x11, 0x110000, 0x100000, "ota_1")})
        table.insert(table.end(), r.begin(), r.end());
    // Three rows take 96 bytes; the rest up to 0xC00 is 0xFF like erased flash, which is where a
    // reader of the table has to stop.
    table.resize(0xC00, 0xFF);
    return hex_text(table);
}

// An image's first bytes: header, a first segment of 0x400 bytes, the app description.
std::string app_head(const std::string& project) {
    // 0x120 is exactly what the parts need: 24 bytes of image header, 8 of segment header and 256
    // of app description.
    std::vector<std::uint8_t> head(0x120, 0);
    head[0] = 0xE9;
    head[1] = 1;
    // The first segment's header follows the 24-byte image header: its load address, then its
    // length.
    put_u32(head, 24, 0x3C000020);
    put_u32(head, 28, 0x400);
    // The magic word of the app description, which opens the first segment's data at 32. The
    // version lies 16 bytes into the description and the project name 48 bytes in.
    put_u32(head, 32, 0xABCD5432);
    std::copy(project.begin(), project.end(), head.begin() + 32 + 48);
    const std::string version = "2.0.1";
    std::copy(version.begin(), version.end(), head.begin() + 32 + 16);
    return hex_text(head);
}

// The area is two sectors of 0x1000 bytes with one entry at the start of each. Only the first is
// written; the second stays erased, so seq alone decides the slot.
std::string otadata_selecting(std::uint32_t seq) {
    std::vector<std::uint8_t> data(0x2000, 0xFF);
    const auto entry = ota_select_entry(seq, 0xFFFFFFFF);
    std::copy(entry.begin(), entry.end(), data.begin());
    return hex_text(data);
}

// Each read pairs an offset with the hex text found there, and the offsets have to agree with the
// table: 53248 is 0xD000 (otadata), 65536 is 0x10000 (ota_0), 1114112 is 0x110000 (ota_1). The two
// slots hold different projects, so a mixed-up slot shows in the app's name.
std::string answer(const std::string& otadata, const std::string& ota1_head = app_head("tavro_words")) {
    return R"({"chip":"ESP32-S3","security":{"flags":0,"flash_crypt_cnt":0,"secure_download":false},)"
           R"("revision":[0,2],"mac":"02:54:41:56:52:4f","flash_id":1589487,"table":")" +
           two_slot_table() + R"(","reads":[[53248,")" + otadata + R"("],[65536,")" + app_head("tavro_clock") +
           R"("],[1114112,")" + ota1_head + R"("]]})";
}

TEST(DeviceCard, TheOtaDataChoosesTheSlotAndItsAppIsDescribed) {
    struct Case {
        std::string otadata;
        const char* slot;
        const char* project;
    };
    // With two slots the bootloader starts slot (seq - 1) % 2: 2 gives 1, so ota_1, and 3 gives 0,
    // so ota_0. The erased case is 0x4000 hex digits, thus 0x2000 bytes of 0xFF.
    const Case cases[] = {
        {otadata_selecting(2), "ota_1", "tavro_words"},
        {otadata_selecting(3), "ota_0", "tavro_clock"},
        {std::string(0x4000, 'f'), "ota_0", "tavro_clock"},  // erased: ota_0 without a factory app
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        auto parsed = parse_device_answer(answer(c.otadata));
        ASSERT_TRUE(parsed) << parsed.error();
        const DeviceCard card = device_card("COM3", *parsed);
        // ASSERT, not EXPECT, because the lines below read through the optional.
        ASSERT_TRUE(card.boot);
        EXPECT_EQ(card.boot->partition.label, c.slot);
        ASSERT_TRUE(card.boot->app);
        EXPECT_EQ(card.boot->app->project_name, c.project);
        EXPECT_EQ(card.boot->app->version, "2.0.1");
        const Json json = to_json(card);
        EXPECT_EQ(json["boot_slot"], c.slot);
        // The flash id 1589487 is 0x1840EF; its third byte, 0x18, is the size as a power of two,
        // and 2^24 bytes are 16 MB.
        EXPECT_EQ(json["flash_size"], 16u << 20);
        EXPECT_EQ(json["revision"], "v0.2");
        EXPECT_EQ(json["partitions"].size(), 3u);
    }
    // ota_1 chosen but empty: the bootloader goes on to ota_0; the first try stays ota_1.
    auto parsed = parse_device_answer(answer(otadata_selecting(2), std::string(0x240, 'f')));
    ASSERT_TRUE(parsed);
    const DeviceCard card = device_card("COM3", *parsed);
    // 0x240 digits are 0x120 bytes of 0xFF, as long as a proper head but without the 0xE9 that
    // begins an image.
    EXPECT_EQ(card.first_try->partition.label, "ota_1");
    EXPECT_EQ(card.boot->partition.label, "ota_0");
}

TEST(DeviceCard, AnAnswerOutOfItsBoundsIsRefused) {
    const std::string good = answer(otadata_selecting(2));
    // A sound answer has to pass first; a parser that refused everything would otherwise satisfy
    // the loop below.
    ASSERT_TRUE(parse_device_answer(good));
    // Most rows are sound JSON with one thing wrong: 4294967296 is one past 32 bits,
    // secure_download is 0 where a boolean belongs, the MAC has two pairs, the long table is one
    // byte over 0xC00, a read lacks its data, and "abc" has an odd number of digits.
    const std::vector<std::string> bad = {
        "",
        "[]",
        R"({"chip":"ESP32-S3"})",
        R"({"chip":7,"security":{"flags":0,"flash_crypt_cnt":0,"secure_download":false}})",
        R"({"chip":"ESP32-S3","security":{"flags":-1,"flash_crypt_cnt":0,"secure_download":false}})",
        R"({"chip":"ESP32-S3","security":{"flags":4294967296,"flash_crypt_cnt":0,"secure_download":false}})",
        R"({"chip":"ESP32-S3","security":{"flags":0,"flash_crypt_cnt":0,"secure_download":0}})",
        R"({"chip":"ESP32-S3","security":{"flags":0,"flash_crypt_cnt":0,"secure_download":false},"mac":"02:54"})",
        R"({"chip":"ESP32-S3","security":{"flags":0,"flash_crypt_cnt":0,"secure_download":false},"table":"zz"})",
        R"({"chip":"ESP32-S3","security":{"flags":0,"flash_crypt_cnt":0,"secure_download":false},"table":")" +
            std::string(0xC00 * 2 + 2, 'f') + "\"}",
        R"({"chip":"ESP32-S3","security":{"flags":0,"flash_crypt_cnt":0,"secure_download":false},"reads":[[1]]})",
        R"({"chip":"ESP32-S3","security":{"flags":0,"flash_crypt_cnt":0,"secure_download":false},)"
        R"("regions":[[0,16,"abc"]]})",
        std::string(kMaxDeviceLine + 1, ' '),
    };
    // Some of the texts are very long, so a failure prints just the first 200 characters.
    for (const std::string& text : bad) EXPECT_FALSE(parse_device_answer(text)) << text.substr(0, 200);
}

TEST(SecurityGate, RefusesWhatBricksAndNothingElse) {
    const std::vector<FlashRegion> full = {{0x0, 0x100000}};
    const std::vector<FlashRegion> app = {{0x10000, 0x40000}};
    struct Case {
        SecurityState security;
        bool plaintext;
        std::vector<FlashRegion> writes;
        GateRefusal refusal;
    };
    // The flags stand in the order secure boot, flash encryption, secure download. Secure download
    // refuses encrypted and plain images alike, while encryption refuses plain ones only. Under
    // secure boot the address decides: a write of 0x7000 to 0x7FFF is refused, one that starts at
    // 0x8000 passes.
    const Case cases[] = {
        {{}, true, full, GateRefusal::None},
        {{false, false, true}, true, app, GateRefusal::SecureDownload},
        {{false, false, true}, false, app, GateRefusal::SecureDownload},
        {{false, true, false}, true, app, GateRefusal::FlashEncryption},
        {{false, true, false}, false, full, GateRefusal::None},  // an encrypted image
        {{true, false, false}, true, full, GateRefusal::SecureBootBootloader},
        {{true, false, false}, true, app, GateRefusal::None},
        {{true, false, false}, true, {{0x7000, 0x1000}}, GateRefusal::SecureBootBootloader},
        {{true, false, false}, true, {{0x8000, 0x1000}}, GateRefusal::None},
    };
    for (const Case& c : cases) EXPECT_EQ(security_gate(c.security, c.plaintext, c.writes), c.refusal);
    // SPI_BOOT_CRYPT_CNT: flash encryption while an odd number of its bits is set.
    EXPECT_TRUE(device_security(0, 0b001, false).flash_encryption);
    // Two bits set is an even number, so encryption is off again, though the counter isn't zero.
    EXPECT_FALSE(device_security(0, 0b011, false).flash_encryption);
    EXPECT_TRUE(device_security(0, 0b111, false).flash_encryption);
    EXPECT_TRUE(device_security(1, 0, false).secure_boot);
    // Secure boot is read from bit 0 of the flags; another bit such as 4 must not turn it on.
    EXPECT_FALSE(device_security(4, 0, false).secure_boot);
    EXPECT_STREQ(gate_refusal_name(GateRefusal::SecureDownload), "secure_download");
    EXPECT_STREQ(gate_refusal_text(GateRefusal::FlashEncryption), kGateFlashEncryption);
}

TEST(Backups, IdsAreCheckedAndFoldersAreNewEachTime) {
    TempFolder temp;
    // One moment serves both calls, so the ids collide on purpose and the second folder has to
    // take the "-2" ending.
    const auto now = std::chrono::system_clock::now();
    auto first = create_backup_folder(temp.path(), "02:54:41:56:52:4f", now);
    auto second = create_backup_folder(temp.path(), "02:54:41:56:52:4f", now);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    EXPECT_EQ(second->id, first->id + "-2");
    EXPECT_TRUE(backup_folder_of(temp.path(), first->id));
    // The ids are names of folders under the root, so each one is held to an exact form. The rows
    // try to climb out with "..", add a further level, end without the Z, write the MAC in
    // capitals or keep its colons.
    for (const std::string bad : {"..", "02-54-41-56-52-4f/..", "../02-54-41-56-52-4f/20261218T023300Z",
                                  "02-54-41-56-52-4f/20261218T023300Z/x", "02-54-41-56-52-4f/20261218T0233000",
                                  "02-54-41-56-52-4F/20261218T023300Z", "02:54:41:56:52:4f/20261218T023300Z"})
        EXPECT_EQ(backup_folder_of(temp.path(), bad).error(), kBackupBadId) << bad;
    // A folder without its record is no backup.
    EXPECT_TRUE(list_backups(temp.path(), std::nullopt).empty());
    // The folder itself was made above and its id is well formed, so the missing record is the
    // only reason left to refuse it.
    EXPECT_FALSE(read_backup(temp.path(), first->id, false));
}

}  // namespace
}  // namespace tavro

// The guard before a flash: chip, damage and layout warnings for the chosen file and mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/flash/preflight.hpp"
#include "firmware_fixtures.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::Bytes;
using test_support::place;
using test_support::sealed;

// Checks the warnings given before a flash, which depend on the image's bytes and the chosen mode.
// Small builders make application, bootloader and merged images that raise no damage warning; the
// table test then flips single bytes and compares the complete list of warnings, order included.
// That test stays in memory through preflight_report, while the last one writes files and follows
// them through preflight_check to the JSON of preflight_view.
const std::string kChipC3 = "警告：这是 ESP32-C3 的固件（芯片 id 5），TAVRO 是 ESP32-S3，刷入后无法运行";
const std::string kChipEsp32 = "警告：这是 ESP32 的固件（芯片 id 0），TAVRO 是 ESP32-S3，刷入后无法运行";
const std::string kChipUnknown =
    "警告：固件的芯片 id 为 77，不是已知的 ESP 芯片；TAVRO 是 ESP32-S3，刷入后无法运行";
// The two layout warnings mirror each other: app mode writes from 0x10000, the wrong place for a
// merged image's bootloader, and full mode writes from 0x0, where an application alone would
// replace the bootloader.
const std::string kMergedInApp =
    "警告：这是合并镜像（含 bootloader 与分区表），仅 app 模式会把它整个写到 0x10000，设备将无法启动";
const std::string kAppInFull =
    "警告：这是只含 app 的镜像，完整模式会把它写到 0x0，覆盖 bootloader，设备将无法启动";

// The first byte is enough to make the segment pass for a bootloader's; the other 79 stay zero.
// The case of a bootloader alone in full mode relies on it to get no layout warning.
Bytes bootloader_segment() {
    Bytes record(80, 0x00);
    record[0] = 0x50;  // esp_bootloader_desc_t
    return record;
}

Bytes app_image(std::uint16_t chip = 9) {
    return sealed({Bytes(64, 0x90), Bytes(8, 0x91)}, true, std::nullopt, chip);
}

// The application and the bootloader take separate chip ids so that a mismatch can be built. The
// table at 0x8000 is only the start of an entry, without an MD5 row, and raises no warning.
Bytes merged_image(std::uint16_t chip = 9, std::uint16_t boot_chip = 9) {
    Bytes file = sealed({bootloader_segment()}, true, std::nullopt, boot_chip);
    place(file, 0x8000, Bytes{0xAA, 0x50, 0x00, 0x00});
    place(file, 0x10000, app_image(chip));
    return file;
}

// The ESP32 has its bootloader at 0x1000, so a file made from 0x0 begins with 4096 bytes of 0xFF,
// as erased flash reads, and no image header is found at its start.
Bytes esp32_merged_image() {
    Bytes file(0x1000, 0xFF);
    place(file, 0x1000, sealed({bootloader_segment()}, true, std::nullopt, 0));
    place(file, 0x10000, app_image(0));
    return file;
}

std::vector<std::string> warnings_for(const Bytes& data, FlashMode mode) {
    return preflight_report(load_bytes("fw.bin", data), mode).warnings;
}

TEST(FlashPreflight, WarningsForChipDamageAndLayout) {
    Bytes bad_checksum = app_image();
    bad_checksum[0x40] ^= 1;  // segment data: the checksum and the digest over it both fail
    Bytes bad_digest = app_image();
    // The last byte belongs to the appended digest, so the checksum over the segment data still
    // holds and only the digest fails.
    bad_digest.back() ^= 1;
    Bytes bad_boot_and_table = merged_image();
    // Offset 0x30 is inside the bootloader's segment data, which begins at 0x20, after a 24-byte
    // image header and an 8-byte segment header.
    bad_boot_and_table[0x30] ^= 1;
    const Bytes rows = Bytes{0xAA, 0x50, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes md5_row{0xEB, 0xEB};
    md5_row.resize(32, 0xFF);  // an MD5 of all 0xFF never matches
    Bytes table(32, 0x00);
    std::copy(rows.begin(), rows.end(), table.begin());
    // The full 32-byte entry replaces the four bytes merged_image put there; the MD5 row goes
    // where the next entry would begin, at 0x8020.
    place(bad_boot_and_table, 0x8000, table);
    place(bad_boot_and_table, 0x8020, md5_row);
    Bytes boot_alone = sealed({bootloader_segment()}, true);

    struct Case {
        const char* name;
        Bytes data;
        FlashMode mode;
        std::vector<std::string> warnings;
    };
    // One part for another chip is enough for the chip warning, as with an S3 bootloader before a
    // C3 application. Where chip and layout are both wrong, the chip comes first.
    const Case cases[] = {
        {"S3 merged image, full", merged_image(), FlashMode::Full, {}},
        {"S3 application, app", app_image(), FlashMode::App, {}},
        {"S3 application, full", app_image(), FlashMode::Full, {kAppInFull}},
        {"S3 merged image, app", merged_image(), FlashMode::App, {kMergedInApp}},
        {"S3 bootloader alone, full", boot_alone, FlashMode::Full, {}},
        {"C3 application, app", app_image(5), FlashMode::App, {kChipC3}},
        {"C3 merged image, app", merged_image(5, 5), FlashMode::App, {kChipC3, kMergedInApp}},
        {"unknown chip", app_image(77), FlashMode::App, {kChipUnknown}},
        {"S3 bootloader, C3 application", merged_image(5, 9), FlashMode::Full, {kChipC3}},
        {"ESP32 merged image from 0x0, full", esp32_merged_image(), FlashMode::Full, {kChipEsp32}},
        {"ESP32 merged image from 0x0, app", esp32_merged_image(), FlashMode::App, {kChipEsp32, kMergedInApp}},
        {"checksum and digest",
         bad_checksum,
         FlashMode::App,
         {"警告：镜像校验和与 SHA-256 摘要无效（镜像 1 @0x0），刷入后设备可能无法启动"}},
        {"digest only",
         bad_digest,
         FlashMode::App,
         {"警告：镜像 SHA-256 摘要无效（镜像 1 @0x0），刷入后设备可能无法启动"}},
        {"bootloader and partition table",
         bad_boot_and_table,
         FlashMode::Full,
         {"警告：镜像校验和与 SHA-256 摘要无效（bootloader @0x0）、分区表 MD5 无效（@0x8000），"
          "刷入后设备可能无法启动"}},
        {"not firmware",
         Bytes(64, 0x00),
         FlashMode::Full,
         {"警告：无法识别的固件（未找到 0xE9 ESP32-S3 镜像头（支持 bin 与 merged-bin）），刷入后设备可能无法启动"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(warnings_for(c.data, c.mode), c.warnings);
    }
}

TEST(FlashPreflight, NamesTheChipAndReadsTheFile) {
    const test_support::TempFolder folder;
    const auto write = [&](const char* name, const Bytes& data) {
        test_support::write_file(folder.path() / name, data);
        return (folder.path() / name).string();
    };
    const Json c3 = preflight_view(preflight_check(write("c3.bin", merged_image(5, 5)), FlashMode::Full));
    EXPECT_EQ(c3.dump(), Json({{"chip", "ESP32-C3"}, {"warnings", {kChipC3}}}).dump());
    const Json s3 = preflight_view(preflight_check(write("s3.bin", merged_image()), FlashMode::Full));
    EXPECT_EQ(s3.dump(), R"({"chip":"ESP32-S3","warnings":[]})");
    EXPECT_EQ(preflight_check(write("esp32.bin", esp32_merged_image()), FlashMode::Full).chip, "ESP32");
    const PreflightReport unknown = preflight_check(write("odd.bin", app_image(77)), FlashMode::App);
    // Id 77 has no name to show, so the chip stays empty and the id appears in the warning alone.
    EXPECT_FALSE(unknown.chip);
    EXPECT_EQ(preflight_view(unknown)["chip"], nullptr);
    const PreflightReport missing = preflight_check((folder.path() / "missing.bin").string(), FlashMode::Full);
    EXPECT_FALSE(missing.chip);
    // A file that cannot be read still gives a report, with one warning in place of an error.
    EXPECT_EQ(missing.warnings.size(), 1u);
}

}  // namespace
}  // namespace tavro

// How esptool's output lines turn into stages and progress, for the output
// forms of esptool 4 and esptool 5.
#include <gtest/gtest.h>

#include "core/common/path_text.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/esptool_line.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

struct Case {
    const char* line;
    const char* stage;  // nullptr: no stage
    int progress;       // -1: no progress
};

TEST(EsptoolLine, ClassifiesEveryKindOfLine) {
    const Case cases[] = {
        // esptool 4
        {"Connecting......", kFlashStageConnect, 4},
        {"Chip is ESP32-S3 (QFN56) (revision v0.2)", kFlashStageIdentifyChip, 8},
        {"Uploading stub...", kFlashStageUploadStub, 12},
        {"Stub running...", kFlashStageUploadStub, 12},
        {"Changing baud rate to 460800", kFlashStageSetBaudRate, 15},
        {"Configuring baud rate", kFlashStageSetBaudRate, 15},
        {"Erasing flash (this may take a while)...", kFlashStageErase, 20},
        {"Flash erase completed.", kFlashStageErase, 20},
        {"Writing at 0x00010000... (100 %)", kFlashStageWriteFlash, 80},
        {"Writing at 0x00010000... (3 %)", kFlashStageWriteFlash, 31},
        {"Writing at 0x00010000... (0 %)", kFlashStageWriteFlash, 30},
        {"Writing at 0x00010000... (64 %)", kFlashStageWriteFlash, 62},
        {"Writing at 0x00010000...", kFlashStageWriteFlash, -1},
        {"Writing at 0x00010000... (300 %)", kFlashStageWriteFlash, -1},
        {"Writing at 0x00010000... (101 %)", kFlashStageWriteFlash, -1},  // would be past 100 overall
        {"Writing at 0x00010000... (255 %)", kFlashStageWriteFlash, -1},
        {"Writing at 0x00010000... (50 % of 7%)", kFlashStageWriteFlash, 33},  // the last sign decides
        // a sign without digits is passed over
        {"Writing at 0x00010000... (12 %)   %", kFlashStageWriteFlash, 36},
        {"Writing at 0x00010000... (3 %)\rWriting at 0x00014000... (6 %)\rWriting at 0x00018000... (9 %)",
         kFlashStageWriteFlash, 34},
        {"Hash of data verified.", kFlashStageVerify, 90},
        {"Leaving...", kFlashStageReset, 98},
        {"Hard resetting via RTS pin...", kFlashStageReset, 98},
        {"A fatal error occurred: Failed to connect to ESP32-S3: No serial data received.", kFlashStageError, -1},
        {"A fatal error occurred: MD5 of file does not match data in flash!", kFlashStageError, -1},
        {"Flash verification FAILED. Device may not boot.", kFlashStageError, -1},
        {"FAILED without a blank before it", nullptr, -1},
        {"Features: WiFi, BLE, Embedded Flash 8MB (GD)", nullptr, -1},
        {"MAC: 7c:df:a1:3e:2b:11", nullptr, -1},
        {"", nullptr, -1},
        {"/usr/bin/python3: No module named esptool", nullptr, -1},
        // esptool 5
        {"Connected to ESP32-S3 on /dev/ttyACM0:", kFlashStageIdentifyChip, 8},
        {"Chip type:          ESP32-S3 (QFN56) (revision v0.2)", kFlashStageIdentifyChip, 8},
        {"Uploading stub flasher...", kFlashStageUploadStub, 12},
        {"Changing baud rate to 460800...", kFlashStageSetBaudRate, 15},
        {"Writing at 0x00010000 [====>     ]  84.8% 491520/579918 bytes...", kFlashStageWriteFlash, 72},
        {"Writing at 0x00010000 [==>       ]  10.3% 51200/501234 bytes...", kFlashStageWriteFlash, 35},
        {"Writing at 0x00010000 [          ]   0.0% 0/501234 bytes...", kFlashStageWriteFlash, 30},
        {"Writing at 0x00024ed2 [==========] 100.0% 100041/100041 bytes...", kFlashStageWriteFlash, 80},
        {"Writing at 0x00010000 [==>       ]  .5% 51200/501234 bytes...", kFlashStageWriteFlash, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EsptoolLineInfo info = parse_esptool_line(c.line);
        if (c.stage) EXPECT_EQ(info.stage, std::optional<std::string>(c.stage));
        else EXPECT_FALSE(info.stage);
        if (c.progress >= 0) EXPECT_EQ(info.progress, std::optional<std::uint8_t>(c.progress));
        else EXPECT_FALSE(info.progress);
        // A station takes a device's first failure from the line flagged so, not from its stage's name.
        EXPECT_EQ(info.error, c.stage != nullptr && std::string_view(c.stage) == kFlashStageError);
    }
}

TEST(EsptoolLine, LowersOnlyAsciiLetters) {
    EXPECT_EQ(parse_esptool_line("CHIP IS ESP32-S3").stage, std::optional<std::string>(kFlashStageIdentifyChip));
    // A Turkish dotted capital I does not lower to "i".
    EXPECT_FALSE(parse_esptool_line("CH\xC4\xB0P IS").stage);
}

TEST(EsptoolCommand, EachVersionGetsItsOwnWriteCommand) {
    struct Case {
        std::optional<EsptoolVersion> version;
        const char* write;  // what follows the baud rate, before the address
        bool verify;
    };
    // esptool 5 refuses --verify and has write_flash only as a deprecated name; 4 and older take
    // --verify only after write_flash; an unknown one gets the old form (repeated should it refuse).
    const Case cases[] = {
        {EsptoolVersion{4, 8, 1}, "write_flash --verify", true},
        {EsptoolVersion{3, 3, 0}, "write_flash --verify", true},
        {std::nullopt, "write_flash --verify", true},
        {EsptoolVersion{5, 0, 0}, "write-flash", false},
        {EsptoolVersion{5, 1, 0}, "write-flash", false},
        {EsptoolVersion{6, 0, 0}, "write-flash", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        const EsptoolCommand full =
            esptool_command("python3", "/dev/ttyACM0", FlashMode::Full, "/tmp/fw.bin", c.version);
        EXPECT_EQ(full.text, std::string("python3 -m esptool --chip esp32s3 --port /dev/ttyACM0 -b 460800 ") +
                                 c.write + " 0x0 /tmp/fw.bin");
        EXPECT_EQ(full.verify, c.verify);
        const EsptoolCommand app =
            esptool_command("python3", "  ", FlashMode::App, "/tmp/my firmware.bin", c.version);
        EXPECT_EQ(app.text, std::string("python3 -m esptool --chip esp32s3 --port    -b 460800 ") + c.write +
                                " 0x10000 /tmp/my firmware.bin");
        EXPECT_EQ(app.program, "python3");
        std::vector<std::string> args = {"-m", "esptool", "--chip", "esp32s3", "--port", "  ", "-b", "460800"};
        if (c.verify) args.insert(args.end(), {"write_flash", "--verify"});
        else args.emplace_back("write-flash");
        args.insert(args.end(), {"0x10000", absolute_path_text("/tmp/my firmware.bin")});
        EXPECT_EQ(app.args, args);
    }
}

// esptool starts in a folder of its own: a relative path is handed to it made absolute from ours,
// while the text shows it as given.
TEST(EsptoolCommand, ARelativePathReachesEsptoolAbsolute) {
    const EsptoolCommand command = esptool_command("python3", "COM3", FlashMode::App, "sub/fw.bin", std::nullopt);
    EXPECT_EQ(command.args.back(), path_text(std::filesystem::current_path() / "sub" / "fw.bin"));
    EXPECT_TRUE(command.text.ends_with(" 0x10000 sub/fw.bin")) << command.text;
}

}  // namespace
}  // namespace tavro

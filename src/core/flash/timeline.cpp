/*
 * Builds the fixed script of a simulated flash as events in order of time, each with its stage,
 * progress and log lines. The full flag picks both the set of events and which of two schedules
 * applies, and fault changes only the last event. Nothing is run or waited for here; the times are
 * offsets for whoever plays the script.
 */
#include "core/flash/timeline.hpp"

#include <fmt/format.h>

#include "core/flash/flash_texts.hpp"

namespace tavro {

std::vector<FlashEvent> build_timeline(bool full, bool fault, const std::string& port) {
    std::vector<FlashEvent> events;
    // Takes both schedules side by side and keeps the one that fits full, so a step shared by both
    // variants is written once.
    auto add = [&](std::uint64_t at_full, std::uint64_t at_app, std::uint8_t progress, const char* stage,
                   std::vector<std::string> logs) {
        events.push_back({std::move(logs), stage, full ? at_full : at_app, progress});
    };

    add(0, 0, 2, kFlashStageConnect, {"esptool.py v5.7.0", "Serial port " + port, "Connecting......"});
    add(350, 350, 6, kFlashStageIdentifyChip,
        {"Chip is ESP32-S3 (revision v0.2)", "Features: WiFi, BLE, Embedded Flash", "Crystal is 40MHz",
         "MAC: 7c:df:a1:3e:2b:11"});
    add(700, 700, 10, kFlashStageUploadStub, {"Uploading stub...", "Running stub...", "Stub running..."});
    add(1000, 1000, 12, kFlashStageSetBaudRate,
        {"Changing baud rate to 460800", "Changed.", "Configuring flash size..."});
    // A full image erases three regions; the application alone erases one and
    // then reports the erase itself.
    if (full) {
        // The ranges match the sizes written below: 20480 bytes is 0x5000, ending at 0x4fff, and
        // 3072 bytes fills part of one 4096-byte sector, ending at 0x8fff.
        add(1300, 1300, 15, kFlashStageErase,
            {"Flash will be erased from 0x00000000 to 0x00004fff...",
             "Flash will be erased from 0x00008000 to 0x00008fff...",
             "Flash will be erased from 0x00010000 to 0x000c2fff..."});
        // The 0 for the application-only schedule is never used, because this branch runs only
        // when full is set.
        add(1700, 0, 24, kFlashStageWriteBootloader,
            {"Compressed 20480 bytes to 14321...", "Writing at 0x00000000... (100 %)",
             "Wrote 20480 bytes (14321 compressed) at 0x00000000 in 0.12 seconds (1.3 Mbit/s)",
             "Hash of data verified."});
        add(2400, 0, 32, kFlashStageWritePartitionTable,
            {"Compressed 3072 bytes to 128...", "Writing at 0x00008000... (100 %)",
             "Wrote 3072 bytes (128 compressed) at 0x00008000 in 0.02 seconds (1.1 Mbit/s)",
             "Hash of data verified."});
    } else {
        add(1300, 1300, 15, kFlashStageErase,
            {"Flash will be erased from 0x00010000 to 0x000c2fff...", "Erasing flash (this may take a while)...",
             "Flash erase completed."});
    }
    // From here on the application-only times are 1200 ms earlier than the full ones, having no
    // bootloader or partition table step.
    add(3000, 1800, 36, kFlashStageWriteApp, {"Compressed 724992 bytes to 501234..."});
    for (unsigned k = 0; k < 8; ++k) {
        // Eight steps 200 ms apart: 3300 to 4700 for a full image and 2100 to 3500 for the
        // application, so the last one still comes before the verify event.
        add(3300 + 200 * k, 2100 + 200 * k, static_cast<std::uint8_t>(44 + 8 * k), kFlashStageWriteApp,
            {fmt::format("Writing at 0x00010000... ({} %)", 8 * (k + 1))});
    }
    add(5000, 3800, 97, kFlashStageVerify,
        {"Wrote 724992 bytes (501234 compressed) at 0x00010000 in 2.31 seconds (2.5 Mbit/s)",
         "Hash of data verified."});
    // Both endings are due at the same time and count as one event; a fault leaves progress at 97,
    // so the run never looks complete.
    if (fault) {
        add(5400, 4200, 97, kFlashStageVerifyFailed,
            {"A fatal error occurred: MD5 of file does not match data in flash!",
             "Flash verification FAILED. Device may not boot."});
    } else {
        add(5400, 4200, 100, kFlashStageReset, {"Leaving...", "Hard resetting via RTS pin...", kFlashCompleteLog});
    }
    return events;
}

}  // namespace tavro

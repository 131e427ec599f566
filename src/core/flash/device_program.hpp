#pragma once
// The Python program that reads a device through esptool's own API in one connection: what the
// chip is, its security state, MAC and flash id, the partition table with the OTA data and the
// first bytes of every application slot, or whole regions of the flash (a backup, a read-back).
// It runs in the interpreter and the private folder a flash runs in, passed with -c (never a file
// from a folder others could write), and ends with one line, kDeviceLinePrefix and a JSON object.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/flash/esptool.hpp"

namespace tavro {

inline constexpr const char* kDeviceLinePrefix = "TAVRO-DEVICE ";
// The answer holds the partition table, the OTA data and the slots' first bytes as hex.
inline constexpr std::size_t kMaxDeviceLine = 256 * 1024;
// The first bytes of an application image that hold its description: image header, first segment
// header and the 256-byte esp_app_desc_t.
inline constexpr std::uint32_t kAppHeadSize = 0x120;
// No single read in an answer is longer (the program reads table rows, OTA data entries and the
// heads of slots).
inline constexpr std::uint32_t kMaxOtaDataRead = 0x2000;

struct FlashRegion {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;

    bool operator==(const FlashRegion&) const = default;
};

// What the program is asked to do.
enum class DeviceAction {
    Probe,  // any chip: the card
    Check,  // the same, failing as esptool does unless the chip is an ESP32-S3 (before a write)
    Read,   // the regions, each into "<folder>/0x%08x.bin" (0600, synced) with its SHA-256
    Sums,   // the regions' SHA-256 only (a read-back)
};

// The interpreter's command line; `folder` for Read. The text shown in the log names the action,
// not the program.
EsptoolCommand device_program_command(const std::string& python, const std::string& port, DeviceAction action,
                                      const std::vector<FlashRegion>& regions = {},
                                      const std::string& folder = {});

}  // namespace tavro

#pragma once
// What a device is, as the device program read it: chip, revision, MAC, flash size, security
// state, partition table, the slot the bootloader will boot and the application found there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/firmware/app_description.hpp"
#include "core/firmware/partition_table.hpp"
#include "core/flash/device_program.hpp"
#include "core/flash/security_gate.hpp"

namespace tavro {

// A region the program read whole: where, how much, its SHA-256 (hex).
struct RegionSum {
    FlashRegion region;
    std::string sha256;
};

// The program's answer, read strictly: every field of its type and within its bounds.
struct DeviceAnswer {
    std::string chip;  // "ESP32-S3"
    SecurityState security;
    std::optional<std::pair<int, int>> revision;  // major, minor
    std::optional<std::string> mac;               // "02:54:41:56:52:4f"
    std::optional<std::uint32_t> flash_id;
    std::optional<std::vector<std::uint8_t>> table;  // kPartitionTableMaxSize bytes from 0x8000
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> reads;  // OTA data, slots' heads
    std::vector<RegionSum> regions;
};

// The JSON after kDeviceLinePrefix.
Result<DeviceAnswer> parse_device_answer(std::string_view text);

// The slot the bootloader will boot, and what is there.
struct BootSlot {
    PartitionEntry partition;
    std::string reason;  // why this one (the OTA data's choice, no OTA data, ...)
    std::optional<AppDescription> app;
    std::vector<std::uint8_t> head;  // the slot's first kAppHeadSize bytes as read
};

struct DeviceCard {
    std::string port;
    std::string chip;
    std::string revision;  // "v0.2"; empty when unknown
    std::string mac;       // empty when unknown
    std::optional<std::uint64_t> flash_size;
    SecurityState security;
    std::vector<PartitionEntry> partitions;  // empty: no table at 0x8000
    std::optional<PartitionEntry> otadata;
    // The slot the bootloader tries first (the OTA data's choice), and the one it starts: the
    // first in its order that holds an image.
    std::optional<BootSlot> first_try;
    std::optional<BootSlot> boot;
};

DeviceCard device_card(const std::string& port, const DeviceAnswer& answer);

// The flash size a JEDEC id names (its capacity byte), when it names one.
std::optional<std::uint64_t> flash_size_of_id(std::uint32_t flash_id);

// "设备将启动：{project} {version}（{slot}）"
std::string boot_text(const BootSlot& boot);

// DeviceCard {port, chip, revision, mac, flash_size, security: {secure_boot, flash_encryption,
// secure_download}, partitions: [{label, type, subtype, offset, size}], boot_slot, running_app}
Json to_json(const DeviceCard& card);
Json app_json(const AppDescription& app);

}  // namespace tavro

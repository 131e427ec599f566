#pragma once
// The OTA data partition and the bootloader's choice of the app to boot, as ESP-IDF's second-stage
// bootloader makes it (the format lives in esp_image_format.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/common/byte_reads.hpp"
#include "core/firmware/partition_table.hpp"

namespace tavro {

// One copy of the otadata entry. `valid`: its sequence is not erased and its CRC matches.
struct OtaSelectEntry {
    std::uint32_t seq = 0;
    std::uint32_t state = 0;
    std::uint32_t crc = 0;
    bool valid = false;
};

struct OtaData {
    std::array<OtaSelectEntry, 2> entries;
};

// Reads both copies from the otadata partition's bytes (the first 0x2000 of it); nothing when they
// are not all there.
std::optional<OtaData> read_ota_data(ByteSpan partition);

// The CRC an entry of this sequence carries.
std::uint32_t ota_select_crc(std::uint32_t seq);

// The 32 bytes of an entry with a correct CRC, as esp_ota_set_boot_partition writes one.
std::vector<std::uint8_t> ota_select_entry(std::uint32_t seq, std::uint32_t state);

// The app partitions a bootloader can choose from, by what it reads in the table.
struct BootSlots {
    std::optional<PartitionEntry> factory;
    std::optional<PartitionEntry> test;
    std::optional<PartitionEntry> otadata;
    std::array<std::optional<PartitionEntry>, 16> ota;  // by OTA number (ota_0 .. ota_15)
    unsigned ota_count = 0;
};

BootSlots boot_slots(const PartitionTable& table);

// Why the bootloader starts where it does.
enum class BootReason : std::uint8_t {
    NoOtaData,       // the table has no otadata partition: the factory app
    OtaDataErased,   // both entries erased: the factory app, else ota_0
    OtaDataSelects,  // the valid entry with the higher sequence names the slot
    OtaDataInvalid,  // neither entry valid: the factory app (else every app in turn)
};

// Where the bootloader starts: -1 is the factory app, 0..15 an OTA slot.
inline constexpr int kFactoryIndex = -1;

struct BootChoice {
    BootReason reason = BootReason::NoOtaData;
    int index = kFactoryIndex;
    std::optional<std::size_t> active_entry;  // which copy decided (OtaDataSelects)
    std::optional<std::uint32_t> seq;         // its sequence
};

// `ota_data`: what the otadata partition holds, nothing when the table has none (or it could not be
// read, which the bootloader takes as both entries invalid).
BootChoice choose_boot(const BootSlots& slots, const std::optional<OtaData>& ota_data);

// The partitions in the order the bootloader tries them from `choice`: from its index back down
// to the factory app, then the OTA slots after it, then the test app. Missing slots are skipped.
std::vector<PartitionEntry> boot_order(const BootSlots& slots, const BootChoice& choice);

// The otadata partition's bytes inside a whole flash, when they lie inside it.
std::optional<ByteSpan> ota_data_bytes(ByteSpan flash, const BootSlots& slots);

// "factory", "ota_1", "test" for the slot at `index` (as BootChoice counts).
std::string boot_slot_name(int index);

}  // namespace tavro

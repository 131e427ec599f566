/*
 * Decodes and builds otadata entries and works out from them which app slot boots. boot_slots
 * sorts the partition table into slots, choose_boot combines these with the two otadata copies
 * into a starting index and a reason, and boot_order lists the partitions to try from that index
 * on. The slots and the choice must come from the same table, since the index means nothing
 * without them.
 */
#include "core/firmware/ota_data.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include "core/firmware/esp_image_format.hpp"

namespace tavro {

using namespace esp_image;

namespace {

// Reads without a bounds check of its own; read_ota_data has made sure that both copies fit.
OtaSelectEntry entry_at(ByteSpan partition, std::uint64_t at) {
    OtaSelectEntry entry;
    entry.seq = *u32_at(partition, at + kOtaSeqAt);
    entry.state = *u32_at(partition, at + kOtaStateAt);
    entry.crc = *u32_at(partition, at + kOtaCrcAt);
    // The erased number is refused even if its CRC matches.
    entry.valid = entry.seq != kOtaSeqErased && entry.crc == ota_select_crc(entry.seq);
    return entry;
}

// Writes the lowest byte first whatever the host's byte order; `out` must already reach four bytes
// past `at`.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::optional<PartitionEntry> slot_at(const BootSlots& slots, int index) {
    if (index == kFactoryIndex) return slots.factory;
    if (index < 0 || index >= static_cast<int>(slots.ota.size())) return std::nullopt;
    return slots.ota[static_cast<std::size_t>(index)];
}

}  // namespace

// The number is split into bytes by hand, lowest first, so the CRC does not depend on the host's
// byte order.
std::uint32_t ota_select_crc(std::uint32_t seq) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8),
                                   static_cast<std::uint8_t>(seq >> 16), static_cast<std::uint8_t>(seq >> 24)};
    return static_cast<std::uint32_t>(crc32(kOtaCrcSeed, bytes, sizeof bytes));
}

std::optional<OtaData> read_ota_data(ByteSpan partition) {
    if (!has_bytes(partition, 0, kOtaCopyDistance + kOtaEntrySize)) return std::nullopt;
    OtaData data;
    for (std::size_t copy = 0; copy < kOtaEntryCopies; ++copy)
        data.entries[copy] = entry_at(partition, copy * kOtaCopyDistance);
    return data;
}

std::vector<std::uint8_t> ota_select_entry(std::uint32_t seq, std::uint32_t state) {
    // Bytes that no field covers keep the erased value.
    std::vector<std::uint8_t> entry(kOtaEntrySize, kErasedByte);
    put_u32(entry, kOtaSeqAt, seq);
    put_u32(entry, kOtaStateAt, state);
    put_u32(entry, kOtaCrcAt, ota_select_crc(seq));
    return entry;
}

BootSlots boot_slots(const PartitionTable& table) {
    BootSlots slots;
    for (const PartitionEntry& entry : table.entries) {
        if (entry.type == kPartitionTypeApp) {
            if (entry.subtype == kAppSubtypeFactory) {
                slots.factory = entry;
            } else if (entry.subtype == kAppSubtypeTest) {
                slots.test = entry;
            } else if (entry.subtype >= kAppSubtypeOtaFirst && entry.subtype <= kAppSubtypeOtaLast) {
                // When a subtype appears twice the later entry replaces the earlier one, but the
                // slot is counted once, which keeps the modulus in choose_boot right.
                auto& slot = slots.ota[entry.subtype - kAppSubtypeOtaFirst];
                if (!slot) ++slots.ota_count;
                slot = entry;
            }
        } else if (entry.type == kPartitionTypeData && entry.subtype == kDataSubtypeOta) {
            slots.otadata = entry;
        }
    }
    return slots;
}

BootChoice choose_boot(const BootSlots& slots, const std::optional<OtaData>& ota_data) {
    BootChoice choice;
    if (!slots.otadata || slots.ota_count == 0) return choice;  // NoOtaData: the factory app
    // Looks at the sequence numbers alone: one erased copy beside a damaged one is not this case
    // and ends as OtaDataInvalid below.
    const bool both_erased =
        ota_data && ota_data->entries[0].seq == kOtaSeqErased && ota_data->entries[1].seq == kOtaSeqErased;
    if (both_erased) {
        choice.reason = BootReason::OtaDataErased;
        choice.index = slots.factory ? kFactoryIndex : 0;
        return choice;
    }
    std::optional<std::size_t> active;
    if (ota_data) {
        const auto& [first, second] = ota_data->entries;
        if (first.valid && second.valid) {
            // The higher sequence number wins, and a tie goes to the first copy.
            active = first.seq >= second.seq ? 0 : 1;
        } else if (first.valid) {
            active = 0;
        } else if (second.valid) {
            active = 1;
        }
    }
    // Also reached when the table lists otadata but its bytes could not be read; the index then
    // keeps its default.
    if (!active) {
        choice.reason = BootReason::OtaDataInvalid;
        return choice;
    }
    const std::uint32_t seq = ota_data->entries[*active].seq;
    choice.reason = BootReason::OtaDataSelects;
    choice.active_entry = active;
    choice.seq = seq;
    // Sequence numbers start at 1 and go round the slots: with two slots, 1 gives ota_0, 4 gives
    // ota_1 and 5 gives ota_0 again.
    choice.index = static_cast<int>((seq - 1) % slots.ota_count);
    return choice;
}

// Goes down from the chosen slot to the factory app, then up through the slots above it, with the
// test app last. For ota_1 out of three slots plus factory and test, that is ota_1, ota_0,
// factory, ota_2, test. Slots missing from the table are left out, so the list can be empty.
std::vector<PartitionEntry> boot_order(const BootSlots& slots, const BootChoice& choice) {
    std::vector<PartitionEntry> order;
    for (int index = choice.index; index >= kFactoryIndex; --index)
        if (auto slot = slot_at(slots, index)) order.push_back(*slot);
    for (int index = choice.index + 1; index < static_cast<int>(slots.ota_count); ++index)
        if (auto slot = slot_at(slots, index)) order.push_back(*slot);
    if (slots.test) order.push_back(*slots.test);
    return order;
}

std::optional<ByteSpan> ota_data_bytes(ByteSpan flash, const BootSlots& slots) {
    // A partition that is not wholly inside the dump counts as unreadable, and no partial copy is
    // returned.
    if (!slots.otadata || !has_bytes(flash, slots.otadata->offset, kOtaDataSize)) return std::nullopt;
    return flash.subspan(slots.otadata->offset, kOtaDataSize);
}

std::string boot_slot_name(int index) {
    if (index == kFactoryIndex) return "factory";
    return fmt::format("ota_{}", index);
}

}  // namespace tavro

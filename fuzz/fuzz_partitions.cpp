// Arbitrary bytes as a flash's partition table and OTA data: the table read from the input's
// start (at most the 0xC00 bytes the bootloader reads), the two otadata copies from what follows,
// and the bootloader's choice and order from both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/ota_data.hpp"
#include "core/firmware/partition_table.hpp"

namespace {

using namespace tavro;

bool inside(ByteSpan part, ByteSpan whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    const std::size_t table_bytes = std::min<std::size_t>(size, esp_image::kPartitionTableMaxSize);
    const ByteSpan rest = bytes.subspan(table_bytes);

    // The entries alone: both copies or nothing, and a valid one's CRC is its sequence's.
    const auto ota = read_ota_data(rest);
    if (ota.has_value() != (rest.size() >= esp_image::kOtaCopyDistance + esp_image::kOtaEntrySize)) std::abort();
    if (ota)
        for (const OtaSelectEntry& entry : ota->entries)
            if (entry.valid && (entry.seq == esp_image::kOtaSeqErased || entry.crc != ota_select_crc(entry.seq)))
                std::abort();

    for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{size}, ~std::uint64_t{0}}) {
        const auto table = read_partition_table(bytes.first(table_bytes), at);
        if (!table) continue;
        // Every row read lies inside what was given.
        if (table->offset != at || at > table_bytes || table->entries.size() * 32 > table_bytes - at) std::abort();
        if (table->md5.offset && (*table->md5.offset < at || *table->md5.offset + 32 > table_bytes)) std::abort();

        const BootSlots slots = boot_slots(*table);
        if (slots.ota_count > esp_image::kMaxOtaSlots) std::abort();
        if (auto where = ota_data_bytes(bytes, slots); where && !inside(*where, bytes)) std::abort();
        const BootChoice choice = choose_boot(slots, ota);
        if (choice.index < kFactoryIndex || choice.index >= static_cast<int>(esp_image::kMaxOtaSlots))
            std::abort();
        if (choice.reason == BootReason::OtaDataSelects &&
            !(ota && choice.active_entry && *choice.active_entry < 2 && ota->entries[*choice.active_entry].valid &&
              choice.seq == ota->entries[*choice.active_entry].seq))
            std::abort();
        // The bootloader tries only apps of the table, each once.
        const auto order = boot_order(slots, choice);
        if (order.size() > 2 + esp_image::kMaxOtaSlots) std::abort();
        for (const PartitionEntry& entry : order)
            if (entry.type != esp_image::kPartitionTypeApp) std::abort();
        (void)boot_slot_name(choice.index);
    }
    return 0;
}

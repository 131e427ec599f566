/*
 * Encrypts flash contents by XOR with a keystream that depends on the flash address, so applying
 * it twice restores the bytes. The session applies it to encrypted writes before they are stored;
 * decrypted_flash undoes it on a copy, first for the boot region and then for the partitions that
 * the table found there marks as encrypted.
 */
#include "core/device/flash_cipher.hpp"

#include <algorithm>
#include <string_view>

#include "core/common/digests.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/partition_table.hpp"

namespace tavro {
namespace {

// The cipher works on 32-byte blocks, as the chip's XTS-AES does.
constexpr std::uint32_t kBlock = 32;
// Changing this text changes the key, and flash contents encrypted before would no longer decrypt.
constexpr std::string_view kKeySeed = "TAVRO virtual ESP32-S3 02:54:41:56:52:4F flash key";

// The bootloader and the partition table's sector.
constexpr std::uint32_t kBootRegionEnd = static_cast<std::uint32_t>(esp_image::kPartitionTableOffset) + 0x1000;

// Derived once, on the first call, then shared by every keystream block.
const Sha256Bytes& key() {
    static const Sha256Bytes derived = [] {
        Sha256 hash;
        hash.update(kKeySeed);
        return hash.finish();
    }();
    return derived;
}

// Hashes the key and the block number, low byte first. The 32-byte digest covers exactly one
// kBlock, so the two sizes must stay equal.
Sha256Bytes keystream(std::uint32_t block) {
    Sha256 hash;
    hash.update(std::span<const std::uint8_t>(key()));
    const std::uint8_t index[4] = {static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8),
                                   static_cast<std::uint8_t>(block >> 16), static_cast<std::uint8_t>(block >> 24)};
    hash.update(std::span<const std::uint8_t>(index));
    return hash.finish();
}

bool read_encrypted(const PartitionEntry& entry) {
    if (entry.type == esp_image::kPartitionTypeApp) return true;
    if (entry.flags & esp_image::kPartitionFlagEncrypted) return true;
    return entry.type == esp_image::kPartitionTypeData &&
           (entry.subtype == esp_image::kDataSubtypeOta || entry.subtype == esp_image::kDataSubtypeNvsKeys);
}

// Clamps the range to the flash, since a table entry may reach past its end; 64-bit sums keep
// offset + size from wrapping.
void decrypt_range(std::vector<std::uint8_t>& flash, std::uint64_t from, std::uint64_t length) {
    if (from >= flash.size()) return;
    const std::uint64_t to = std::min<std::uint64_t>(from + length, flash.size());
    flash_cipher_apply(
        static_cast<std::uint32_t>(from),
        std::span(flash).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

}  // namespace

// Works in place, from any start and for any length. 40 bytes at address 48 begin in block 1 at
// byte 16: a run of 16 ends that block, then 24 bytes come from the start of block 2.
void flash_cipher_apply(std::uint32_t address, std::span<std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint64_t here = std::uint64_t(address) + at;
        const auto block = static_cast<std::uint32_t>(here / kBlock);
        const auto within = static_cast<std::size_t>(here % kBlock);
        const Sha256Bytes stream = keystream(block);
        const std::size_t run = std::min<std::size_t>(kBlock - within, bytes.size() - at);
        for (std::size_t i = 0; i < run; ++i) bytes[at + i] ^= stream[within + i];
        at += run;
    }
}

std::vector<std::uint8_t> decrypted_flash(ByteSpan stored) {
    std::vector<std::uint8_t> flash(stored.begin(), stored.end());
    // Must come before the table is read, as the table itself is stored encrypted.
    decrypt_range(flash, 0, kBootRegionEnd);
    const auto table = read_partition_table(flash, esp_image::kPartitionTableOffset);
    // Without a readable table no partition is known, so only the boot region is decrypted.
    if (!table) return flash;
    for (const PartitionEntry& entry : table->entries) {
        // Entries that start inside the boot region are skipped: a second XOR would encrypt those
        // bytes again.
        if (read_encrypted(entry) && entry.offset >= kBootRegionEnd)
            decrypt_range(flash, entry.offset, entry.size);
    }
    return flash;
}

}  // namespace tavro

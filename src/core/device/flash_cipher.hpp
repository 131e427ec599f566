#pragma once
// The virtual chip's flash encryption. A real ESP32-S3 encrypts with XTS-AES under a key burnt
// into its eFuses, which nothing outside the chip reads; the virtual chip keeps what matters to a
// flashing tool: what is stored is ciphertext that depends on the flash address, a read gives
// the ciphertext back, an encrypted write (esptool --encrypt) stores what the boot decrypts into
// the plaintext, and a plaintext write decrypts into noise at boot. Its key is derived from the
// chip's MAC, so it is the same on every run: this stands in for a chip, it protects nothing.
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/byte_reads.hpp"

namespace tavro {

// Encrypts or decrypts (the same operation) bytes that lie at `address` in the flash.
void flash_cipher_apply(std::uint32_t address, std::span<std::uint8_t> bytes);

// The flash as the chip's boot reads it with flash encryption on: the bootloader, the partition
// table and the partitions the bootloader reads encrypted (every app, otadata, nvs_keys and
// those flagged "encrypted") decrypted, the rest as stored.
std::vector<std::uint8_t> decrypted_flash(ByteSpan stored);

}  // namespace tavro

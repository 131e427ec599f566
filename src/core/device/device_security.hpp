#pragma once
// The virtual ESP32-S3's security eFuses: Secure Boot, flash encryption and Secure Download Mode,
// as the ROM reports them (GET_SECURITY_INFO) and as esptool reads them from the eFuse registers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

// Each as a chip that has it burnt:
// - secure_boot: SECURE_BOOT_EN, and the first key block after the flash key holds the digest
//   of the signing key (purpose SECURE_BOOT_DIGEST0);
// - flash_encryption: SPI_BOOT_CRYPT_CNT = 1 (one bit: on, development mode) and key block 0
//   holds an XTS-AES-128 key; the ROM encrypts what esptool writes with --encrypt, and the
//   boot decrypts the encrypted partitions;
// - secure_download: ENABLE_SECURITY_DOWNLOAD; the ROM loader takes only the commands that
//   write the flash (no stub, no memory, no register, no read).
struct DeviceSecurity {
    bool secure_boot = false;
    bool flash_encryption = false;
    bool secure_download = false;

    bool any() const { return secure_boot || flash_encryption || secure_download; }
};

// "secure-boot,flash-encryption,secure-download" (any of them, comma-separated; empty: none).
Result<DeviceSecurity> parse_device_security(std::string_view names);

// The eFuse read registers that carry security state, as the chip reads with them burnt;
// nothing for any other address.
std::optional<std::uint32_t> security_efuse_word(const DeviceSecurity& security, std::uint32_t address);

// GET_SECURITY_INFO's 20 bytes: flags, SPI_BOOT_CRYPT_CNT, seven key purposes, chip id, API
// version.
std::string security_info_bytes(const DeviceSecurity& security, std::uint32_t chip_id);

}  // namespace tavro

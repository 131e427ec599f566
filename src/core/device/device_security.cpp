/*
 * Turns a list of names into three security switches, and renders the switches in the two forms a
 * client can read: single eFuse register words and the GET_SECURITY_INFO reply. Both forms take
 * the key purposes and the crypt count from the same helpers, so they agree. No state is kept
 * here; each result is computed from the DeviceSecurity passed in.
 */
#include "core/device/device_security.hpp"

#include <fmt/format.h>

#include "core/common/byte_writes.hpp"
#include "core/device/device_texts.hpp"
#include "core/device/esp_serial_protocol.hpp"

namespace tavro {
namespace {

// The key blocks as burnt: block 0 the flash encryption key, block 1 the Secure Boot digest.
constexpr int kFlashKeyBlock = 0;
constexpr int kSecureBootKeyBlock = 1;

// Blocks other than these two, and a block whose switch is off, report purpose 0.
std::uint8_t key_purpose(const DeviceSecurity& security, int block) {
    if (block == kFlashKeyBlock && security.flash_encryption) return esp::efuse::kPurposeXtsAes128Key;
    if (block == kSecureBootKeyBlock && security.secure_boot) return esp::efuse::kPurposeSecureBootDigest0;
    return 0;
}

// One bit of the three: on (an odd count), the development mode a first boot leaves.
std::uint32_t spi_boot_crypt_cnt(const DeviceSecurity& security) { return security.flash_encryption ? 1 : 0; }

}  // namespace

Result<DeviceSecurity> parse_device_security(std::string_view names) {
    DeviceSecurity security;
    while (!names.empty()) {
        const auto comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        // The last name has no comma after it and must empty the list: npos + 1 wraps to 0, which
        // would hand back the same text and loop forever.
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        if (name == "secure-boot") {
            security.secure_boot = true;
        } else if (name == "flash-encryption") {
            security.flash_encryption = true;
        } else if (name == "secure-download") {
            security.secure_download = true;
        } else if (!name.empty()) {
            // Empty names are skipped, so a trailing comma does no harm, but spaces are not
            // trimmed: " flash-encryption" is unknown.
            return fail(fmt::format(kUnknownSecurity, name));
        }
    }
    return security;
}

std::optional<std::uint32_t> security_efuse_word(const DeviceSecurity& security, std::uint32_t address) {
    namespace efuse = esp::efuse;
    switch (address) {
        case efuse::kRdRepeatData0: return 0;  // manual encryption in download mode stays allowed
        case efuse::kRdRepeatData1:
            // Flash encryption and Secure Boot together give 1 << 18 | 4 << 24 | 9 << 28 =
            // 0x94040000. The purposes are widened first because 9 << 28 does not fit a signed
            // 32-bit int.
            return spi_boot_crypt_cnt(security) << efuse::kSpiBootCryptCntShift |
                   std::uint32_t(key_purpose(security, 0)) << efuse::kKeyPurpose0Shift |
                   std::uint32_t(key_purpose(security, 1)) << efuse::kKeyPurpose1Shift;
        case efuse::kRdRepeatData2: {
            std::uint32_t word = security.secure_boot ? efuse::kSecureBootEn : 0;
            // Four bits a block: block 2 at bit 0, block 5 at bit 12.
            for (int block = 2; block < 6; ++block)
                word |= std::uint32_t(key_purpose(security, block)) << (4 * (block - 2));
            return word;
        }
        case efuse::kRdRepeatData3: return security.secure_download ? efuse::kEnableSecurityDownload : 0;
        // Not 0, which is a valid register value: the empty result lets register_value go on to
        // its other addresses.
        default: return std::nullopt;
    }
}

std::string security_info_bytes(const DeviceSecurity& security, std::uint32_t chip_id) {
    // Flash encryption sets no flag here; it shows in the crypt count and in the first key
    // purpose.
    std::uint32_t flags = 0;
    if (security.secure_boot) flags |= esp::security_flag::kSecureBootEn;
    if (security.secure_download) flags |= esp::security_flag::kSecureDownloadEnable;
    std::string info;
    append_u32(info, flags);
    info.push_back(static_cast<char>(spi_boot_crypt_cnt(security)));
    // One purpose more than the registers carry (blocks 0 to 5); the seventh byte keeps the reply
    // at 4 + 1 + 7 + 4 + 4 = 20 bytes.
    for (std::size_t block = 0; block < esp::kKeyPurposeCount; ++block) {
        info.push_back(static_cast<char>(key_purpose(security, static_cast<int>(block))));
    }
    append_u32(info, chip_id);
    append_u32(info, esp::kSecurityApiVersion);
    return info;
}

}  // namespace tavro

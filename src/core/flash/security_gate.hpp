#pragma once
// The security gate before a real write: the states in which esptool itself warns of bricking a
// device or cannot do what a safe write needs. Only an explicit force gets past it.
#include <cstdint>
#include <vector>

#include "core/common/json_record.hpp"
#include "core/flash/device_program.hpp"

namespace tavro {

// The security state as the ROM reports it (GET_SECURITY_INFO).
struct SecurityState {
    bool secure_boot = false;
    bool flash_encryption = false;
    bool secure_download = false;

    bool operator==(const SecurityState&) const = default;
};

TAVRO_JSON_RECORD(SecurityState, secure_boot, flash_encryption, secure_download)

// The ROM's flags word (bit 0 SECURE_BOOT_EN, bit 2 SECURE_DOWNLOAD_ENABLE) and SPI_BOOT_CRYPT_CNT,
// whose bits set are odd while flash encryption is on.
SecurityState device_security(std::uint32_t flags, std::uint32_t flash_crypt_cnt, bool secure_download);

// Why a write is refused, most limiting first.
enum class GateRefusal {
    None,
    SecureDownload,        // no stub, no read: no backup, no read-back, no boot check
    FlashEncryption,       // a plaintext image on a device that decrypts what it reads
    SecureBootBootloader,  // the write covers the bootloader of a device that checks its signature
};

// `plaintext`: the image parses as an ESP image (an encrypted one does not).
GateRefusal security_gate(const SecurityState& security, bool plaintext, const std::vector<FlashRegion>& writes);

// "secure_download", "flash_encryption", "secure_boot"; "" for None.
const char* gate_refusal_name(GateRefusal refusal);
// The explanation for the user.
const char* gate_refusal_text(GateRefusal refusal);

}  // namespace tavro

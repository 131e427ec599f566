#include "core/flash/security_gate.hpp"

#include <bit>

#include "core/firmware/esp_image_format.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

constexpr std::uint32_t kSecureBootEnabled = 1u << 0;

bool covers_bootloader(const std::vector<FlashRegion>& writes) {
    for (const FlashRegion& region : writes)
        if (region.size > 0 && region.offset < esp_image::kPartitionTableOffset) return true;
    return false;
}

}  // namespace

SecurityState device_security(std::uint32_t flags, std::uint32_t flash_crypt_cnt, bool secure_download) {
    SecurityState security;
    security.secure_boot = (flags & kSecureBootEnabled) != 0;
    security.flash_encryption = std::popcount(flash_crypt_cnt) % 2 == 1;
    security.secure_download = secure_download;
    return security;
}

GateRefusal security_gate(const SecurityState& security, bool plaintext, const std::vector<FlashRegion>& writes) {
    if (security.secure_download) return GateRefusal::SecureDownload;
    if (security.flash_encryption && plaintext) return GateRefusal::FlashEncryption;
    if (security.secure_boot && covers_bootloader(writes)) return GateRefusal::SecureBootBootloader;
    return GateRefusal::None;
}

const char* gate_refusal_name(GateRefusal refusal) {
    switch (refusal) {
        case GateRefusal::None: return "";
        case GateRefusal::SecureDownload: return "secure_download";
        case GateRefusal::FlashEncryption: return "flash_encryption";
        case GateRefusal::SecureBootBootloader: return "secure_boot";
    }
    return "";
}

const char* gate_refusal_text(GateRefusal refusal) {
    switch (refusal) {
        case GateRefusal::None: return "";
        case GateRefusal::SecureDownload: return kGateSecureDownload;
        case GateRefusal::FlashEncryption: return kGateFlashEncryption;
        case GateRefusal::SecureBootBootloader: return kGateSecureBoot;
    }
    return "";
}

}  // namespace tavro

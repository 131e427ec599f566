// SHA-256 through Windows' CNG (bcrypt).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/upgrade/sha256.hpp"

namespace tavro {

struct Sha256::Context {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Context() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        return BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 ? handle : nullptr;
    }();
    if (!provider || BCryptCreateHash(provider, &context_->hash, nullptr, 0, nullptr, 0, 0) != 0)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const ULONG n = static_cast<ULONG>(std::min(kPiece, bytes.size() - at));
        BCryptHashData(context_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)), n, 0);
    }
}

std::string Sha256::hex() {
    std::array<unsigned char, 32> digest{};
    BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

bool sha256_matches(std::string_view actual_hex, std::string_view expected) {
    if (expected.size() != 64 || actual_hex.size() != 64) return false;
    for (std::size_t i = 0; i < 64; ++i) {
        char c = expected[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex || c != actual_hex[i]) return false;
    }
    return true;
}

}  // namespace tavro

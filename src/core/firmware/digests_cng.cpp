// The digests through Windows' CNG (bcrypt).
#include <windows.h>
#include <bcrypt.h>

#include "core/firmware/digests.hpp"

namespace tavro {
namespace {

// Algorithm providers are opened once and shared by every thread; null when CNG refused.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0) != 0) return nullptr;
    return handle;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest_of(std::span<const std::uint8_t> bytes, BCRYPT_ALG_HANDLE algorithm) {
    std::array<std::uint8_t, N> out{};
    // Pieces of at most 1 GiB: CNG takes a ULONG length.
    constexpr std::size_t kPiece = 1u << 30;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = algorithm && BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    for (std::size_t at = 0; ok && at < bytes.size(); at += kPiece) {
        const ULONG n = static_cast<ULONG>(std::min(kPiece, bytes.size() - at));
        ok = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), n, 0) == 0;
    }
    ok = ok && BCryptFinishHash(hash, out.data(), static_cast<ULONG>(N), 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (!ok) out.fill(0);
    return out;
}

}  // namespace

Sha256Bytes sha256_of(std::span<const std::uint8_t> bytes) {
    static const BCRYPT_ALG_HANDLE sha256 = provider(BCRYPT_SHA256_ALGORITHM);
    return digest_of<32>(bytes, sha256);
}

Md5Bytes md5_of(std::span<const std::uint8_t> bytes) {
    static const BCRYPT_ALG_HANDLE md5 = provider(BCRYPT_MD5_ALGORITHM);
    return digest_of<16>(bytes, md5);
}

}  // namespace tavro

// The digests through Windows' CNG (bcrypt).
#include "core/common/digests.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace tavro {
namespace {

// Algorithm providers are opened once and shared by every thread; null when CNG refused.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0) != 0) return nullptr;
    return handle;
}

// CNG takes a ULONG length: the bytes go in pieces of at most 1 GiB.
bool hash_data(BCRYPT_HASH_HANDLE hash, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kPiece = 1u << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        // The last piece is whatever remains, and an empty span never enters the loop.
        const ULONG n = static_cast<ULONG>(std::min(kPiece, bytes.size() - at));
        // The cast is there because CNG declares its input pointer without const.
        if (BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), n, 0) != 0) return false;
    }
    return true;
}

}  // namespace

struct Sha256::Context {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
    ~Context() {
        // The handle is still null when no hash was created, and then there is nothing to destroy.
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // Initialised once, even when several threads arrive together. A null result is kept too, so
    // every later digest in the process then comes out all zero.
    static const BCRYPT_ALG_HANDLE sha256 = provider(BCRYPT_SHA256_ALGORITHM);
    context_->ok = sha256 && BCryptCreateHash(sha256, &context_->hash, nullptr, 0, nullptr, 0, 0) == 0;
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // One failed piece clears `ok`, so later pieces are skipped and finish() returns zeros instead
    // of the digest of only part of the data.
    if (context_->ok && !bytes.empty()) context_->ok = hash_data(context_->hash, bytes);
}

Sha256Bytes Sha256::finish() {
    Sha256Bytes out{};
    if (!context_->ok || BCryptFinishHash(context_->hash, out.data(), static_cast<ULONG>(out.size()), 0) != 0)
        out.fill(0);
    // The hash is used up now: a further update() does nothing and a second finish() returns all
    // zeros.
    context_->ok = false;
    return out;
}

Md5Bytes md5_of(std::span<const std::uint8_t> bytes) {
    static const BCRYPT_ALG_HANDLE md5 = provider(BCRYPT_MD5_ALGORITHM);
    Md5Bytes out{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = md5 && BCryptCreateHash(md5, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // The chain stops at the first failure, so a null hash is never fed or finished.
    ok =
        ok && hash_data(hash, bytes) && BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    // A failed call may have left bytes in `out`; they are wiped so that failure has one form.
    if (!ok) out.fill(0);
    return out;
}

}  // namespace tavro

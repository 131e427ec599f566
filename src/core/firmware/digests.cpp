#include "core/firmware/digests.hpp"

#include <openssl/evp.h>

namespace tavro {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest_of(std::span<const std::uint8_t> bytes, const EVP_MD* kind) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    // One-shot digests over memory only fail when the library cannot allocate; the all-zero
    // result then simply never matches a stored value.
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, kind, nullptr) != 1 || length != N) out.fill(0);
    return out;
}

}  // namespace

Sha256Bytes sha256_of(std::span<const std::uint8_t> bytes) { return digest_of<32>(bytes, EVP_sha256()); }

Md5Bytes md5_of(std::span<const std::uint8_t> bytes) { return digest_of<16>(bytes, EVP_md5()); }

}  // namespace tavro

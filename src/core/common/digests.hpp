#pragma once
// SHA-256 (ESP images, downloads) and MD5 (the partition table's MD5 row). The hashing backend
// lives in a file of its own (digests_openssl.cpp) and nothing here names it, so another platform
// can bring its own.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavro {

using Sha256Bytes = std::array<std::uint8_t, 32>;
using Md5Bytes = std::array<std::uint8_t, 16>;

// A SHA-256 over bytes given piece by piece. When the backend cannot work (it failed to
// allocate), the digest comes out all zero, which matches no real one.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest; it cannot be updated afterwards.
    Sha256Bytes finish();
    // finish() as 64 lower-case hexadecimal digits.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Sha256Bytes sha256_of(std::span<const std::uint8_t> bytes);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
inline std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex();
}
Md5Bytes md5_of(std::span<const std::uint8_t> bytes);

// True when `expected` is 64 hexadecimal digits, of either case, equal to `actual_hex`.
bool sha256_matches(std::string_view actual_hex, std::string_view expected);

}  // namespace tavro

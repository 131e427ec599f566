// Base64 through OpenSSL, which the Linux build has anyway.
#include <openssl/evp.h>

#include <algorithm>

#include "core/screen/png.hpp"

namespace tavro {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // EVP_EncodeBlock takes an int length; encode in chunks that are multiples of 3 so the pieces
    // join without inner padding.
    constexpr std::size_t kChunk = 3 * (1u << 20);
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::string piece;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, bytes.size() - at);
        piece.resize((n + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(piece.data()),
                                            bytes.data() + at, static_cast<int>(n));
        text.append(piece.data(), static_cast<std::size_t>(written));
    }
    return text;
}

}  // namespace tavro

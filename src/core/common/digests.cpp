/*
 * The parts of the digest interface that need no hashing library, built on update() and finish().
 */
#include "core/common/digests.hpp"

#include "core/common/text.hpp"

namespace tavro {

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string Sha256::hex() { return hex_text(finish()); }

Sha256Bytes sha256_of(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

bool sha256_matches(std::string_view actual_hex, std::string_view expected) {
    // The length check comes first so that the loop can index both texts up to 63.
    if (expected.size() != 64 || actual_hex.size() != 64) return false;
    for (std::size_t i = 0; i < 64; ++i) {
        char c = expected[i];
        // Only `expected` is folded to lower case, so `actual_hex` must already be lower case, as
        // hex() delivers it.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex || c != actual_hex[i]) return false;
    }
    return true;
}

}  // namespace tavro

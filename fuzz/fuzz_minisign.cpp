// Arbitrary text as an update key file (minisign.pub) and as a manifest signature (.minisig),
// and as one Base64 line.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/common/base64.hpp"
#include "core/upgrade/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Only the canonical form decodes, so it encodes back to exactly the input.
    if (auto bytes = tavro::base64_decode(text)) {
        std::string encoded(bytes->size() / 3 * 4 + 5, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes->data(),
                                            static_cast<int>(bytes->size()));
        if (std::string_view(encoded.data(), static_cast<std::size_t>(written)) != text) std::abort();
    }

    if (auto key = tavro::parse_minisign_public_key(text)) {
        if (tavro::key_id_text(key->key_id).size() != 16) std::abort();
    } else if (key.error().empty()) {
        std::abort();
    }

    if (auto signature = tavro::parse_minisign_signature(text)) {
        // The trusted comment is one line of the input, its line end excluded.
        const std::string& comment = signature->trusted_comment;
        if (comment.find('\n') != std::string::npos) std::abort();
        if (text.find("trusted comment: " + comment) == std::string_view::npos) std::abort();
    } else if (signature.error().empty()) {
        std::abort();
    }
    return 0;
}

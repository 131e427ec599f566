// The Windows build: Windows' own cryptography (CNG) has neither Ed25519 nor BLAKE2b, so both come
// from Monocypher, built with the program from the sources scripts/install-deps fetched.
#include "core/upgrade/minisign_verify.hpp"

#include <fmt/format.h>
#include <monocypher-ed25519.h>
#include <monocypher.h>

#include <vector>

#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// Monocypher returns 0 for a valid signature. The crypto_ed25519 functions use SHA-512 as standard
// Ed25519 does; the library's crypto_eddsa functions hash with BLAKE2b and would reject minisign's
// signatures.
bool ed25519_verify(const MinisignPublicKey& key, const std::array<std::uint8_t, 64>& signature,
                    const std::uint8_t* message, std::size_t size) {
    return crypto_ed25519_check(signature.data(), key.key.data(), message, size) == 0;
}

}  // namespace

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view file) {
    // The key id is only a label: comparing it first gives a clearer message for a wrong key,
    // while the proof comes from the signature checks below.
    if (signature.key_id != key.key_id)
        return fail(fmt::format(kSignedByOtherKey, key_id_text(signature.key_id), key_id_text(key.key_id)));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    bool file_ok;
    if (signature.prehashed) {
        std::array<std::uint8_t, 64> digest{};
        // For a prehashed signature the signed message is this 64-byte digest, not the file's
        // bytes.
        crypto_blake2b(digest.data(), digest.size(), bytes, file.size());
        file_ok = ed25519_verify(key, signature.signature, digest.data(), digest.size());
    } else {
        file_ok = ed25519_verify(key, signature.signature, bytes, file.size());
    }
    if (!file_ok) return fail(kManifestSignatureMismatch);

    // The order is fixed by the format: the 64 signature bytes, then the comment. A 10-byte
    // comment makes a 74-byte message.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!ed25519_verify(key, signature.global_signature, signed_comment.data(), signed_comment.size()))
        return fail(kTrustedCommentMismatch);
    return {};
}

}  // namespace tavro

/*
 * Verifies minisign signatures with OpenSSL's EVP interface. verify_minisign compares key ids,
 * loads the raw key, checks the signature over the file or its BLAKE2b-512 digest, and finally
 * checks the global signature that binds the trusted comment. Success is returned only after both
 * signatures pass. The OpenSSL objects are held in unique_ptr types, so the early returns release
 * them too.
 */
#include "core/upgrade/minisign_verify.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

struct FreePkey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeMdContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// EVP_MD_fetch hands its caller a reference to release, unlike EVP_blake2b512(), whose result is
// not freed.
struct FreeMd {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using Pkey = std::unique_ptr<EVP_PKEY, FreePkey>;
using MdContext = std::unique_ptr<EVP_MD_CTX, FreeMdContext>;

// Ed25519 takes the whole message in one call (no digest of its own to stream into).
bool ed25519_verify(const Pkey& key, const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
                    std::size_t size) {
    MdContext context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 hashes internally, and OpenSSL refuses a
    // separate digest for it.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means valid. A mismatch gives 0 and other errors may give a negative number, so
    // testing for non-zero would accept errors.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message, size) == 1;
}

Result<std::array<std::uint8_t, 64>> blake2b512(std::string_view bytes) {
    std::unique_ptr<EVP_MD, FreeMd> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
    MdContext context(EVP_MD_CTX_new());
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    // The chain stops at the first failure, so the null tests protect the calls after them. The
    // final size must be 64, or the digest would be only partly filled.
    if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size())
        return fail(kBlake2bMissing);
    return digest;
}

}  // namespace

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view file) {
    if (signature.key_id != key.key_id)
        return fail(fmt::format(kSignedByOtherKey, key_id_text(signature.key_id), key_id_text(key.key_id)));
    // The array holds the bare 32 key bytes without any encoding around them, which is what the
    // raw-key function expects.
    Pkey public_key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    if (!public_key) return fail(kUpdateKeyNotEd25519);

    bool file_ok;
    if (signature.prehashed) {
        // A digest that cannot be computed returns its own error here, so it is not reported as a
        // signature mismatch.
        TAVRO_TRY(auto digest, blake2b512(file));
        file_ok = ed25519_verify(public_key, signature.signature, digest.data(), digest.size());
    } else {
        file_ok = ed25519_verify(public_key, signature.signature,
                                 reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    }
    if (!file_ok) return fail(kManifestSignatureMismatch);

    // The global signature covers the file signature followed by the comment, so a comment taken
    // from another signature of the same key fails here.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (!ed25519_verify(public_key, signature.global_signature, signed_comment.data(), signed_comment.size()))
        return fail(kTrustedCommentMismatch);
    return {};
}

}  // namespace tavro

#pragma once
// Checks a minisign signature of a file with a public key (Ed25519 and BLAKE2b-512: OpenSSL on
// Linux; Monocypher on Windows, whose own cryptography (CNG) has neither).
#include <string_view>

#include "core/common/result.hpp"
#include "core/upgrade/minisign.hpp"

namespace tavro {

// Succeeds when the signature is from this key, signs exactly these bytes and its global
// signature covers the trusted comment as it stands. Fails with the reason, in words for the user.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view file);

}  // namespace tavro

#pragma once
// Checks a minisign signature of a file with a public key (Ed25519 and BLAKE2b-512 from the
// platform's cryptography: OpenSSL on Linux; none on Windows).
#include <string_view>

#include "core/common/result.hpp"
#include "core/upgrade/minisign.hpp"

namespace tavro {

// Succeeds where the platform can check minisign signatures; fails with the reason in words for
// the user where its cryptography has no Ed25519 (the Windows build: CNG has neither Ed25519 nor
// BLAKE2b). There, with an update key installed, no manifest is ever taken, so nothing unchecked
// is downloaded or installed.
Result<void> minisign_support();

// Succeeds when the signature is from this key, signs exactly these bytes and its global
// signature covers the trusted comment as it stands. Fails with the reason, in words for the user.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view file);

}  // namespace tavro

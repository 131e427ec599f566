#pragma once
// minisign's two small text formats: the public key file (minisign.pub) and the signature
// file (<file>.minisig). Parsing only; verify_minisign checks a signature with a key.
//
// Public key file:
//   untrusted comment: <text>
//   base64( "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes) )
// Signature file:
//   untrusted comment: <text>
//   base64( "Ed" or "ED" | key id (8 bytes) | Ed25519 signature (64 bytes) )
//   trusted comment: <text>
//   base64( Ed25519 signature of (the signature's 64 bytes + the trusted comment's bytes) )
// "Ed" signs the file itself (legacy), "ED" the BLAKE2b-512 digest of the file (minisign's
// default). Lines end with LF or CR LF; the last may lack its line end.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the bytes after "trusted comment: ", as signed
    std::array<std::uint8_t, 64> global_signature{};
};

// Failures say what is wrong in the file, in words for the user (no key material).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// A key file holding one or more public keys one after another (a key being rotated: the old and
// the new), each its comment line and its key line; blank lines between them are allowed.
Result<std::vector<MinisignPublicKey>> parse_minisign_public_keys(std::string_view text);

// As minisign prints it: the 8 bytes read as a little-endian number, 16 upper-case hex digits.
std::string key_id_text(const MinisignKeyId& id);

}  // namespace tavro

#pragma once
// The manifest fetch with the update key: with a key installed, only a manifest that carries
// that key's minisign signature (<manifest URL>.minisig) is taken.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/upgrade/manifest.hpp"

namespace tavro {

namespace fs = std::filesystem;

inline constexpr const char* kSignatureSuffix = ".minisig";

// How the stored manifest came to be trusted.
struct ManifestSignature {
    bool verified = false;                       // checked with the installed update key
    std::string key_id;                          // the id of the key that signed it, as minisign prints it
    std::string comment;                         // the signature's trusted comment, as text
    std::string sha256;                          // of the manifest's bytes as signed
    std::vector<std::string> installed_key_ids;  // every key of the key file
};

struct TrustedManifest {
    ServerManifest manifest;
    ManifestSignature signature;
};

struct ManifestRefusal {
    std::string message;
    // Refused for its signature or for the key, not for the network or the JSON: the session
    // keeps the message as its manifest_error, so the upgrade tab goes on showing why.
    bool untrusted = false;
};

using ManifestFetch = tl::expected<TrustedManifest, ManifestRefusal>;

// No key installed (update_key_path): fetch_manifest, not verified. With keys: the key file
// (load_update_keys), the manifest, its signature (kSignatureMissing), the check with the key the
// signature names (kSignatureInvalid), then the manifest's JSON and its "expires"
// (kManifestExpired, against `now_seconds`).
ManifestFetch fetch_trusted_manifest(const std::string& url, const fs::path& settings_folder,
                                     std::int64_t now_seconds);

}  // namespace tavro

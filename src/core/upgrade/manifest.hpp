#pragma once
// The firmware manifest the upgrade server publishes (firmware.json).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json_record.hpp"
#include "core/common/result.hpp"

namespace tavro {

struct ServerFirmware {
    std::string id;
    std::string name;
    std::string title;
    std::string kind;
    std::string version;
    std::uint64_t size = 0;
    std::string sha256;
    std::string mode;
    std::string note;
    std::string file;

    bool operator==(const ServerFirmware&) const = default;
};

struct ServerManifest {
    std::uint32_t schema = 0;
    std::string updated;
    std::string server;
    std::vector<ServerFirmware> firmware;
    // "YYYY-MM-DDTHH:MM:SSZ" (UTC) when the manifest says until when it may be used; else empty.
    std::string expires;
};

// The ten keys in manifest order.
TAVRO_JSON_RECORD(ServerFirmware, id, name, title, kind, version, size, sha256, mode, note, file)

// Every key required (but the optional "expires", which must then be "YYYY-MM-DDTHH:MM:SSZ"), no
// key twice, exact types, only blanks after the object.
// Fails with kManifestParseFailed, the reason giving line and column.
Result<ServerManifest> parse_manifest(std::string_view text);

// Where the manifest is fetched from: $TAVRO_MANIFEST_URL when set and not
// empty, else http://<upgrade server>/tavro/firmware.json.
std::string manifest_url();

// The most a manifest (or its signature) may be: the fetch stops reading there and fails with
// kDocumentTooLarge. A thousand entries of a real manifest take half of it; the page asks for the
// list again and again, so what a manifest can make it carry stays this small.
inline constexpr std::size_t kManifestLimitBytes = 1024 * 1024;
// The most entries a manifest may list (kTooManyManifestEntries beyond): far more firmware than a
// server offers one device, and a bound on the list every view carries.
inline constexpr std::size_t kMaxManifestEntries = 1000;

// GET of a small document into memory, at most kManifestLimitBytes; past that it fails with
// kDocumentTooLarge naming `what`. HTTP failures come unchanged.
Result<std::string> fetch_document(const std::string& url, std::string_view what);

// GET of `url`, then parse_manifest.
Result<ServerManifest> fetch_manifest(const std::string& url);

}  // namespace tavro

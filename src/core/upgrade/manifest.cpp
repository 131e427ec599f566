/*
 * Downloads a firmware manifest and turns its JSON text into a ServerManifest. fetch_manifest
 * passes the body from fetch_document to parse_manifest, which runs read_manifest and, through it,
 * read_entry for each listed firmware. The first failure ends the work, so a caller gets a
 * complete manifest or an error, never a partly filled one. Download errors pass through
 * unchanged, while reading errors are wrapped in kManifestParseFailed.
 */
#include "core/upgrade/manifest.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "core/upgrade/http_client.hpp"
#include "core/upgrade/manifest_age.hpp"
#include "core/upgrade/strict_json.hpp"
#include "core/upgrade/upgrade_texts.hpp"

#ifndef TAVRO_UPGRADE_SERVER
#define TAVRO_UPGRADE_SERVER "127.0.0.1"
#endif

namespace tavro {
namespace {

// `pointer` is the entry's place in the document, such as "/firmware/0" for the first one.
Result<ServerFirmware> read_entry(const JsonDocument& document, const std::string& pointer) {
    TAVRO_TRY(auto object, JsonObjectReader::at(document, pointer));
    ServerFirmware entry;
    // Each key in its manifest order, so the first problem reported is the first in the entry.
    for (auto [key, field] : {std::pair{"id", &entry.id},
                              {"name", &entry.name},
                              {"title", &entry.title},
                              {"kind", &entry.kind},
                              {"version", &entry.version}}) {
        TAVRO_TRY(auto value, object.text(key));
        *field = std::move(value);
    }
    TAVRO_TRY(auto size, object.unsigned64("size"));
    entry.size = size;
    for (auto [key, field] : {std::pair{"sha256", &entry.sha256},
                              {"mode", &entry.mode},
                              {"note", &entry.note},
                              {"file", &entry.file}}) {
        TAVRO_TRY(auto value, object.text(key));
        *field = std::move(value);
    }
    return entry;
}

Result<ServerManifest> read_manifest(std::string_view text) {
    TAVRO_TRY(auto document, read_strict_json(text));
    TAVRO_TRY(auto object, JsonObjectReader::at(document, ""));

    ServerManifest manifest;
    TAVRO_TRY(auto schema, object.unsigned32("schema"));
    manifest.schema = schema;
    TAVRO_TRY(auto updated, object.text("updated"));
    manifest.updated = std::move(updated);
    TAVRO_TRY(auto server, object.text("server"));
    manifest.server = std::move(server);
    // An "expires" that is present but empty fails the format check below, so an empty
    // manifest.expires afterwards can only mean that the key was absent. Only the format is
    // checked here; check_not_expired compares it with the clock.
    if (object.has("expires")) {
        TAVRO_TRY(auto expires, object.text("expires"));
        if (!utc_seconds(expires))
            return fail(fmt::format(kInvalidExpires, expires,
                                    document.where(JsonObjectReader::member_pointer("", "expires"))));
        manifest.expires = std::move(expires);
    }
    TAVRO_TRY(auto count, object.array("firmware"));
    const std::string list = JsonObjectReader::member_pointer("", "firmware");
    // Checked before the loop, so an overlong list is refused without reading an entry: 1000
    // entries pass, 1001 fail.
    if (count > kMaxManifestEntries) return fail(fmt::format(kTooManyManifestEntries, count, kMaxManifestEntries));
    for (std::size_t i = 0; i < count; ++i) {
        TAVRO_TRY(auto entry, read_entry(document, list + "/" + std::to_string(i)));
        manifest.firmware.push_back(std::move(entry));
    }
    return manifest;
}

}  // namespace

Result<ServerManifest> parse_manifest(std::string_view text) {
    auto manifest = read_manifest(text);
    if (!manifest) return fail(fmt::format(kManifestParseFailed, manifest.error()));
    return manifest;
}

std::string manifest_url() {
    // An unset variable gives null and a cleared one an empty string; both lead to the built-in
    // address.
    if (const char* url = std::getenv("TAVRO_MANIFEST_URL"); url && *url) return url;
    return fmt::format("http://{}/tavro/firmware.json", TAVRO_UPGRADE_SERVER);
}

Result<std::string> fetch_document(const std::string& url, std::string_view what) {
    std::string body;
    body.reserve(4096);
    // body never grows past the limit, so the subtraction in the sink cannot wrap below zero. With
    // 1048000 bytes held, a piece of 576 still fits and one of 577 ends the transfer.
    TAVRO_TRY_VOID(http_get(url, [&body, what](std::string_view piece) -> Result<void> {
        // A server that never stops sending would otherwise take all memory; a real manifest
        // is a few kilobytes.
        if (piece.size() > kManifestLimitBytes - body.size())
            return fail(fmt::format(kDocumentTooLarge, what, kManifestLimitBytes));
        body.append(piece);
        return {};
    }));
    return body;
}

Result<ServerManifest> fetch_manifest(const std::string& url) {
    TAVRO_TRY(auto body, fetch_document(url, kManifestName));
    return parse_manifest(body);
}

}  // namespace tavro

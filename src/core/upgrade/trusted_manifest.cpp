#include "core/upgrade/trusted_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/common/digests.hpp"
#include "core/common/lossy_utf8.hpp"
#include "core/upgrade/manifest_age.hpp"
#include "core/upgrade/minisign_verify.hpp"
#include "core/upgrade/update_key.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

tl::unexpected<ManifestRefusal> refuse(std::string message, bool untrusted) {
    return tl::unexpected<ManifestRefusal>(ManifestRefusal{std::move(message), untrusted});
}

}  // namespace

ManifestFetch fetch_trusted_manifest(const std::string& url, const fs::path& settings_folder,
                                     std::int64_t now_seconds) {
    const auto key_path = update_key_path(settings_folder);
    if (!key_path) {
        auto manifest = fetch_manifest(url);
        if (!manifest) return refuse(manifest.error(), false);
        if (auto fresh = check_not_expired(*manifest, now_seconds); !fresh) return refuse(fresh.error(), true);
        return TrustedManifest{std::move(*manifest), {}};
    }

    auto keys = load_update_keys(*key_path);
    if (!keys) return refuse(keys.error(), true);
    auto body = fetch_document(url, kManifestName);
    if (!body) return refuse(body.error(), false);

    const std::string signature_url = url + kSignatureSuffix;
    auto signature_text = fetch_document(signature_url, kManifestSignatureName);
    if (!signature_text)
        return refuse(fmt::format(kSignatureMissing, signature_url, signature_text.error()), true);
    auto signature = parse_minisign_signature(*signature_text);
    if (!signature) return refuse(fmt::format(kSignatureNotMinisign, signature_url, signature.error()), true);
    // The key the signature names; with none of them, the first one's check says why not.
    const auto named = std::find_if(keys->begin(), keys->end(),
                                    [&](const MinisignPublicKey& key) { return key.key_id == signature->key_id; });
    const MinisignPublicKey& key = named != keys->end() ? *named : keys->front();
    if (auto checked = verify_minisign(key, *signature, *body); !checked)
        return refuse(fmt::format(kSignatureInvalid, checked.error()), true);

    auto manifest = parse_manifest(*body);
    if (!manifest) return refuse(manifest.error(), false);
    if (auto fresh = check_not_expired(*manifest, now_seconds); !fresh) return refuse(fresh.error(), true);
    ManifestSignature signed_by{
        true, key_id_text(key.key_id), lossy_utf8(signature->trusted_comment), sha256_hex(*body), {}};
    for (const auto& each : *keys) signed_by.installed_key_ids.push_back(key_id_text(each.key_id));
    return TrustedManifest{std::move(*manifest), std::move(signed_by)};
}

}  // namespace tavro

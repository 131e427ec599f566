/*
 * Carries the upgrade center's state from the settings file to the page. A session starts from
 * create, view gathers its fields into one UpgradeView, and to_json writes that out with the
 * signature state as a word. view reads the session's own fields without a lock and locks only the
 * progress record.
 */
#include "core/upgrade/upgrade_session.hpp"

#include "core/common/json_record.hpp"
#include "core/upgrade/update_key.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {

const char* signature_state_name(SignatureState state) {
    switch (state) {
        case SignatureState::None: break;
        case SignatureState::Verified: return "verified";
    }
    return "none";
}

Json to_json(const UpgradeView& view) {
    Json out = Json::object();
    TAVRO_JSON_FIELDS(out, view, config, has_manifest, updated, server, manifest_error, firmware, download);
    out["signature"] = signature_state_name(view.signature);
    TAVRO_JSON_FIELDS(out, view, signature_comment, signature_key_id, manifest_warning, install_warning);
    return out;
}

UpgradeSession UpgradeSession::create(fs::path config_path, fs::path cache_dir) {
    UpgradeSession session;
    // Has to run before the next line moves the path away.
    session.config = load_config(config_path);
    session.config_path = std::move(config_path);
    session.cache_dir = std::move(cache_dir);
    return session;
}

UpgradeSession UpgradeSession::in_folders(const DataFolders& folders) {
    return create(folders.settings / kConfigFileName, folders.cache / kCacheFolderName);
}

UpgradeView UpgradeSession::view() const {
    UpgradeView out;
    out.config = config;
    out.manifest_error = manifest_error;
    // With no manifest these fields keep their empty defaults, while manifest_error is copied
    // either way and can appear beside a stored manifest.
    if (manifest) {
        out.has_manifest = true;
        out.updated = manifest->updated;
        out.server = manifest->server;
        out.firmware = manifest->firmware;
        if (signature.verified) {
            out.signature = SignatureState::Verified;
            out.signature_comment = signature.comment;
            out.signature_key_id = signature.key_id;
        }
        out.manifest_warning = manifest_warning;
    }
    // The key is looked up on every view, but only while auto_install is on.
    if (config.auto_install && !update_key_path(settings_folder())) out.install_warning = kUnsignedInstallWarning;
    if (auto record = progress->lock()) out.download = (**record).view();
    return out;
}

}  // namespace tavro

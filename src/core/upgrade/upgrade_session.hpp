#pragma once
// The upgrade center's state inside AppState, and the view the page reads.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.hpp"
#include "core/platform/folders.hpp"
#include "core/upgrade/download_progress.hpp"
#include "core/upgrade/manifest.hpp"
#include "core/upgrade/trusted_manifest.hpp"
#include "core/upgrade/upgrade_config.hpp"

namespace tavro {

namespace fs = std::filesystem;

inline constexpr const char* kCacheFolderName = "firmware-cache";

// Whether the stored manifest was checked with the update key.
enum class SignatureState { None, Verified };

// "none" or "verified", as the view names it.
const char* signature_state_name(SignatureState state);

struct UpgradeView {
    UpgradeConfig config;
    bool has_manifest = false;
    std::string updated;
    std::string server;
    std::string manifest_error;
    std::vector<ServerFirmware> firmware;
    DownloadView download;
    SignatureState signature = SignatureState::None;
    // The trusted comment of a verified manifest's signature; empty otherwise.
    std::string signature_comment;
    // The id of the key that signed it (a key file may hold several); empty when not verified.
    std::string signature_key_id;
    // A signed manifest without "expires" whose "updated" date is long past; empty otherwise.
    std::string manifest_warning;
    // Automatic install on with no update key: unsigned firmware would be written unasked.
    std::string install_warning;
};

Json to_json(const UpgradeView& view);

struct UpgradeSession {
    UpgradeConfig config;
    std::string manifest_error;
    fs::path config_path;
    fs::path cache_dir;
    std::optional<ServerManifest> manifest;
    // Of the stored manifest (stale_manifest_warning); replaced with it.
    std::string manifest_warning;
    // Of the stored manifest; replaced with it.
    ManifestSignature signature;
    SharedProgress progress = make_shared_progress();

    // Reads the settings file (defaults on any problem); no manifest yet, an
    // empty progress record. Touches nothing else.
    static UpgradeSession create(fs::path config_path, fs::path cache_dir);
    // The session keeping its settings and cache in `folders`.
    static UpgradeSession in_folders(const DataFolders& folders);

    // The folder of the settings file: the update key and the update state live beside it.
    fs::path settings_folder() const { return config_path.parent_path(); }

    // Takes the progress record's lock for the copy; a poisoned record gives the
    // all-default download view.
    UpgradeView view() const;
};

}  // namespace tavro

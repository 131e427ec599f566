#pragma once
// The public key that update manifests must be signed with, when the user has installed one.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/common/result.hpp"
#include "core/upgrade/minisign.hpp"

namespace tavro {

namespace fs = std::filesystem;

inline constexpr const char* kUpdateKeyVariable = "TAVRO_UPDATE_KEY";
inline constexpr const char* kUpdateKeyFileName = "update-key.pub";

// $TAVRO_UPDATE_KEY when set and not empty, else update-key.pub in the settings folder when
// anything is there (even a file that cannot be read: a key the user meant to install must not be
// skipped silently). Absent: no key configured, manifests are taken unsigned.
std::optional<fs::path> update_key_path(const fs::path& settings_folder);

// minisign's public key file, one key or several one after another (a rotation: a manifest
// signed by any of them is taken). Read as a small regular file; fails with kUpdateKeyTooLarge,
// kUpdateKeyUnreadable or kUpdateKeyInvalid.
Result<std::vector<MinisignPublicKey>> load_update_keys(const fs::path& path);

}  // namespace tavro

#pragma once
// What the program remembers of the signed manifests it took, so that a server cannot send an
// older signed manifest back (with the firmware it named) once a newer one was seen. Kept in
// update-state.json beside the settings; upgrade-config.json holds the user's settings only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json_record.hpp"
#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

inline constexpr const char* kUpdateStateFileName = "update-state.json";

// The newest manifest taken: the key that signed it, its "updated" label and the SHA-256 of its
// bytes (empty in a state written before it was kept).
struct LastVerified {
    std::string key_id;
    std::string updated;
    std::string sha256;

    bool operator==(const LastVerified&) const = default;
};

TAVRO_JSON_RECORD(LastVerified, key_id, updated, sha256)

// Absent when the file is missing. A file that is there but cannot be read or understood fails
// with kUpdateStateDamaged: the program cannot tell
// what it took before, so it takes no signed manifest until the user decides.
Result<std::optional<LastVerified>> load_last_verified(const fs::path& path);
Result<void> save_last_verified(const fs::path& path, const LastVerified& last);

// Orders "updated" labels as people read them: runs of digits by their value, everything else
// character by character ("2026.12.9" < "2026.12.15", "1.9" < "1.10"). Negative, 0 or positive.
int compare_updated(std::string_view a, std::string_view b);

// Takes a manifest verified with `key_id` (one of `key_ids`, the keys installed now): compared with
// the last one taken under any installed key, it fails with the rollback message when its
// `updated` is older, or when it is as old but another manifest (its bytes' SHA-256 differs);
// otherwise it is recorded. Fails too when the state file is damaged (load_last_verified).
Result<void> take_verified_updated(const fs::path& state_path, const std::vector<std::string>& key_ids,
                                   const LastVerified& taken);

}  // namespace tavro

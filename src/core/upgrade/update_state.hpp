#pragma once
// What the program remembers of the signed manifests it took, so that a server cannot send an
// older signed manifest back (with the firmware it named) once a newer one was seen. Kept in
// update-state.json beside the settings; upgrade-config.json holds the user's settings only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

inline constexpr const char* kUpdateStateFileName = "update-state.json";

// The newest manifest taken under one key: its "updated" label.
struct LastVerified {
    std::string key_id;
    std::string updated;

    bool operator==(const LastVerified&) const = default;
};

// Absent when the file is missing or unusable (nothing to compare with then).
std::optional<LastVerified> load_last_verified(const fs::path& path);
Result<void> save_last_verified(const fs::path& path, const LastVerified& last);

// Orders "updated" labels as people read them: runs of digits by their value, everything else
// character by character ("2026.12.9" < "2026.12.15", "1.9" < "1.10"). Negative, 0 or positive.
int compare_updated(std::string_view a, std::string_view b);

// Takes a manifest verified with `key_id`: fails with the rollback message when its `updated` is
// older than the last one taken under that key; otherwise records it when it is newer.
Result<void> take_verified_updated(const fs::path& state_path, const std::string& key_id,
                                   const std::string& updated);

}  // namespace tavro

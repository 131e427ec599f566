#pragma once
// The upgrade settings and their file, upgrade-config.json (where: DataFolders).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/json_record.hpp"
#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

inline constexpr const char* kConfigFileName = "upgrade-config.json";

struct UpgradeConfig {
    bool auto_update = false;
    bool auto_install = false;
    std::string target_id;
    std::string port;

    bool operator==(const UpgradeConfig&) const = default;
};

// The four keys in file order.
TAVRO_JSON_RECORD(UpgradeConfig, auto_update, auto_install, target_id, port)

// All four keys with their types are required, unknown keys are ignored and a
// key given twice is an error.
Result<UpgradeConfig> parse_config(std::string_view text);

// The settings from the file, or the defaults when it is missing or unusable.
UpgradeConfig load_config(const fs::path& config_path);

// Two-space indented JSON, texts as UTF-8, no final line break.
std::string format_config(const UpgradeConfig& config);

// Replaces the file as a whole; fails with kConfigWriteFailed.
Result<void> save_config(const fs::path& config_path, const UpgradeConfig& config);

}  // namespace tavro

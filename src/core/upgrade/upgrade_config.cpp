#include "core/upgrade/upgrade_config.hpp"

#include <fmt/format.h>

#include "core/platform/file_read.hpp"
#include "core/platform/file_write.hpp"
#include "core/upgrade/strict_json.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// The settings file is a few hundred bytes.
constexpr std::size_t kConfigFileLimit = 64 * 1024;

}  // namespace

Result<UpgradeConfig> parse_config(std::string_view text) {
    TAVRO_TRY(auto document, read_strict_json(text));
    TAVRO_TRY(auto object, JsonObjectReader::at(document, ""));

    UpgradeConfig config;
    TAVRO_TRY(auto auto_update, object.boolean("auto_update"));
    TAVRO_TRY(auto auto_install, object.boolean("auto_install"));
    TAVRO_TRY(auto target_id, object.text("target_id"));
    TAVRO_TRY(auto port, object.text("port"));
    config.auto_update = auto_update;
    config.auto_install = auto_install;
    config.target_id = std::move(target_id);
    config.port = std::move(port);
    return config;
}

UpgradeConfig load_config(const fs::path& config_path) {
    // Read as any file others could have put there: regular, small, never waiting on a pipe.
    auto text = read_small_file(config_path, kConfigFileLimit);
    if (!text) return {};
    return parse_config(*text).value_or(UpgradeConfig{});
}

std::string format_config(const UpgradeConfig& config) {
    // nlohmann writes exactly this layout: "{", one key a line indented by two
    // spaces, ": " after each key, "}" alone, no line break after it.
    return to_json(config).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<void> save_config(const fs::path& config_path, const UpgradeConfig& config) {
    auto written = replace_file(config_path, format_config(config));
    if (!written) return fail(fmt::format(kConfigWriteFailed, written.error()));
    return {};
}

}  // namespace tavro

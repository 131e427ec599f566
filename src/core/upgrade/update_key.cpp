#include "core/upgrade/update_key.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "core/common/path_text.hpp"
#include "core/platform/file_read.hpp"
#include "core/platform/platform_texts.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// A key file is about a hundred bytes; reading stops well after that, so a path naming a device
// or a huge file cannot stall the refresh.
constexpr std::size_t kKeyFileLimit = 64 * 1024;

}  // namespace

std::optional<fs::path> update_key_path(const fs::path& settings_folder) {
    if (const char* named = std::getenv(kUpdateKeyVariable); named && *named) return fs::path(named);
    const fs::path installed = settings_folder / kUpdateKeyFileName;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(installed, error);
    // A folder that cannot be looked into may hide a key: count it as configured and let the read fail.
    if (error && status.type() != fs::file_type::not_found) return installed;
    if (!fs::exists(status)) return std::nullopt;
    return installed;
}

Result<std::vector<MinisignPublicKey>> load_update_keys(const fs::path& path) {
    const std::string shown = path_text(path);
    auto text = read_small_file(path, kKeyFileLimit);
    if (!text && text.error() == kFileTooLarge) return fail(fmt::format(kUpdateKeyTooLarge, shown));
    if (!text) return fail(fmt::format(kUpdateKeyUnreadable, shown, text.error()));
    auto keys = parse_minisign_public_keys(*text);
    if (!keys) return fail(fmt::format(kUpdateKeyInvalid, shown, keys.error()));
    return keys;
}

}  // namespace tavro

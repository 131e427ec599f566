#include "core/upgrade/update_key.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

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

Result<MinisignPublicKey> load_update_key(const fs::path& path) {
    const std::string shown = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("更新公钥无效: {}: 无法读取 ({})", shown, std::strerror(errno)));
    std::string text(kKeyFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return fail(fmt::format("更新公钥无效: {}: 无法读取 ({})", shown, std::strerror(errno)));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kKeyFileLimit) return fail(fmt::format("更新公钥无效: {}: 文件过大，不是 minisign 公钥", shown));
    auto key = parse_minisign_public_key(text);
    if (!key) return fail(fmt::format("更新公钥无效: {}: {}", shown, key.error()));
    return key;
}

}  // namespace tavro

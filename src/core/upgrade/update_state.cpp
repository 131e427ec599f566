#include "core/upgrade/update_state.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/common/json.hpp"
#include "core/platform/file_write.hpp"
#include "core/upgrade/strict_json.hpp"

namespace tavro {
namespace {

constexpr std::size_t kStateFileLimit = 64 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view take_run(std::string_view& text) {
    std::size_t end = 1;
    if (is_digit(text[0])) {
        while (end < text.size() && is_digit(text[end])) ++end;
    } else {
        while (end < text.size() && !is_digit(text[end])) ++end;
    }
    std::string_view run = text.substr(0, end);
    text.remove_prefix(end);
    return run;
}

int compare_numbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

int compare_updated(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        const bool numbers = is_digit(a[0]) && is_digit(b[0]);
        const std::string_view x = take_run(a);
        const std::string_view y = take_run(b);
        const int order = numbers ? compare_numbers(x, y) : (x < y ? -1 : x > y ? 1 : 0);
        if (order != 0) return order;
    }
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? -1 : 1;
}

std::optional<LastVerified> load_last_verified(const fs::path& path) {
    std::string text(kStateFileLimit + 1, '\0');
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kStateFileLimit) return std::nullopt;
    auto document = read_strict_json(text);
    if (!document) return std::nullopt;
    auto object = JsonObjectReader::at(*document, "");
    if (!object) return std::nullopt;
    auto key_id = object->text("key_id");
    auto updated = object->text("updated");
    if (!key_id || !updated) return std::nullopt;
    return LastVerified{std::move(*key_id), std::move(*updated)};
}

Result<void> save_last_verified(const fs::path& path, const LastVerified& last) {
    Json out = Json::object();
    out["key_id"] = last.key_id;
    out["updated"] = last.updated;
    return replace_file(path, out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

Result<void> take_verified_updated(const fs::path& state_path, const std::string& key_id,
                                   const std::string& updated) {
    const auto last = load_last_verified(state_path);
    if (last && last->key_id == key_id) {
        const int order = compare_updated(updated, last->updated);
        if (order < 0)
            return fail(fmt::format("固件清单签名有效但版本回退: updated \"{}\" 早于上次验证的 \"{}\"，已拒绝",
                                    updated, last->updated));
        if (order == 0) return {};
    }
    // A state that cannot be written only weakens the next comparison; the manifest itself is
    // verified, so it is taken all the same.
    (void)save_last_verified(state_path, {key_id, updated});
    return {};
}

}  // namespace tavro

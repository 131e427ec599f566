#include "core/upgrade/update_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/common/json.hpp"
#include "core/common/path_text.hpp"
#include "core/common/text.hpp"
#include "core/platform/file_read.hpp"
#include "core/platform/file_write.hpp"
#include "core/upgrade/strict_json.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

constexpr std::size_t kStateFileLimit = 64 * 1024;

std::string_view take_run(std::string_view& text) {
    std::size_t end = 1;
    if (is_ascii_digit(text[0])) {
        while (end < text.size() && is_ascii_digit(text[end])) ++end;
    } else {
        while (end < text.size() && !is_ascii_digit(text[end])) ++end;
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
        const bool numbers = is_ascii_digit(a[0]) && is_ascii_digit(b[0]);
        const std::string_view x = take_run(a);
        const std::string_view y = take_run(b);
        const int order = numbers ? compare_numbers(x, y) : (x < y ? -1 : x > y ? 1 : 0);
        if (order != 0) return order;
    }
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? -1 : 1;
}

Result<std::optional<LastVerified>> load_last_verified(const fs::path& path) {
    const auto damaged = [&](const std::string& reason) {
        return fail(fmt::format(kUpdateStateDamaged, path_text(path), reason));
    };
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return std::optional<LastVerified>();
    if (error) return damaged(error.message());
    auto text = read_small_file(path, kStateFileLimit);
    if (!text) return damaged(text.error());
    auto document = read_strict_json(*text);
    if (!document) return damaged(document.error());
    auto object = JsonObjectReader::at(*document, "");
    if (!object) return damaged(object.error());
    auto key_id = object->text("key_id");
    if (!key_id) return damaged(key_id.error());
    auto updated = object->text("updated");
    if (!updated) return damaged(updated.error());
    LastVerified last{std::move(*key_id), std::move(*updated), {}};
    if (object->has("sha256")) {
        auto sha256 = object->text("sha256");
        if (!sha256) return damaged(sha256.error());
        last.sha256 = std::move(*sha256);
    }
    return std::optional<LastVerified>(std::move(last));
}

Result<void> save_last_verified(const fs::path& path, const LastVerified& last) {
    return replace_file(path, to_json(last).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

Result<void> take_verified_updated(const fs::path& state_path, const std::vector<std::string>& key_ids,
                                   const LastVerified& taken) {
    TAVRO_TRY(const auto last, load_last_verified(state_path));
    // Under a key no longer installed the old state says nothing: the user changed servers.
    if (last && std::find(key_ids.begin(), key_ids.end(), last->key_id) != key_ids.end()) {
        const LastVerified& before = *last;
        const int order = compare_updated(taken.updated, before.updated);
        if (order < 0) return fail(fmt::format(kSignedRollback, taken.updated, before.updated));
        if (order == 0 && !before.sha256.empty() && before.sha256 != taken.sha256)
            return fail(fmt::format(kSignedContentChanged, taken.updated));
        if (order == 0 && !before.sha256.empty()) return {};
    }
    // A state that cannot be written only weakens the next comparison; the manifest itself is
    // verified, so it is taken all the same.
    (void)save_last_verified(state_path, taken);
    return {};
}

}  // namespace tavro

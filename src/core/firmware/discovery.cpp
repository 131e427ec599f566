#include "core/firmware/discovery.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/firmware/fw_view.hpp"
#include "core/firmware/loader.hpp"
#include "core/firmware/path_text.hpp"

namespace tavro {
namespace {

struct Entry {
    std::string name;
    Json json;
};

// Exactly "bin" after the last dot; a file named just ".bin" has no extension.
bool has_bin_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "bin") == 0;
}

// Over the system's own form of a path: bytes on Linux, UTF-16 on Windows.
template <class Text>
Text lower_ascii(Text text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<typename Text::value_type>(c - 'A' + 'a');
    return text;
}

Json list_entry(const fs::path& path, std::uint64_t size, const char* kind, const char* label) {
    Json entry = Json::object();
    entry["name"] = path_name(path);
    entry["path"] = path_text(path);
    entry["size"] = size;
    entry["kind"] = kind;
    entry["kind_label"] = label;
    return entry;
}

}  // namespace

std::vector<fs::path> firmware_search_folders(const Folders& folders) {
    std::vector<fs::path> found;
    auto add = [&](const fs::path& folder) {
        if (found.empty() || found.back() != folder) found.push_back(folder);
    };
    if (folders.executable_folder) add(*folders.executable_folder);
    add(folders.fixed_folder);
    if (auto cwd = current_folder()) add(*cwd);
    return found;
}

Json list_firmware_in(const std::vector<fs::path>& folders) {
    std::vector<Entry> entries;
    std::set<fs::path::string_type> seen;
    for (const auto& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            // Built from the folder as given, so the listed path is the one the user knows.
            const fs::path path = folder / it->path().filename();
            std::error_code status_error;
            if (!fs::is_regular_file(path, status_error)) continue;
            const std::string file_name = path_text(it->path().filename());
            if (!has_bin_extension(file_name)) continue;
            if (!seen.insert(lower_ascii(path.native())).second) continue;

            auto info = load(path);
            Json entry;
            if (info) {
                entry = list_entry(path, info->size, kind_name(info->kind), kind_label(info->kind));
            } else {
                std::error_code size_error;
                const std::uintmax_t size = fs::file_size(path, size_error);
                entry = list_entry(path, size_error ? 0 : size, "unknown", "无法解析的 bin");
            }
            std::string name = entry["name"].get<std::string>();
            entries.push_back({std::move(name), std::move(entry)});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.name < b.name; });
    Json list = Json::array();
    for (auto& entry : entries) list.push_back(std::move(entry.json));
    return list;
}

}  // namespace tavro

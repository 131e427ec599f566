/*
 * Turns the program's folders into a search list, and that list into a JSON array of the firmware
 * files directly inside them. Each regular file with the right extension goes through the loader
 * for its size and kind, and one the loader rejects is still listed. Filesystem errors arrive as
 * error codes, so one bad folder or file does not end the scan.
 */
#include "core/firmware/discovery.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/common/path_text.hpp"
#include "core/common/text.hpp"
#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/loader.hpp"

namespace tavro {
namespace {

// Exactly "bin" after the last dot; a file named just ".bin" has no extension.
bool has_bin_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "bin") == 0;
}

FwListEntry list_entry(const fs::path& path, std::uint64_t size, const char* kind, const char* label) {
    return {path_name(path), path_text(path), size, kind, label};
}

}  // namespace

std::vector<fs::path> firmware_search_folders(const Folders& folders) {
    std::vector<fs::path> found;
    auto add = [&](const fs::path& folder) {
        // Only the last folder is compared: A, A, B becomes A, B, while A, B, A stays as it is.
        // The `seen` set in list_firmware_in keeps files from such a repeat out of the list.
        if (found.empty() || found.back() != folder) found.push_back(folder);
    };
    if (folders.executable_folder) add(*folders.executable_folder);
    add(folders.fixed_folder);
    if (auto cwd = current_folder()) add(*cwd);
    return found;
}

Json list_firmware_in(const std::vector<fs::path>& folders) {
    std::vector<FwListEntry> entries;
    std::set<fs::path::string_type> seen;
    for (const auto& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            // A failed step ends this folder only; entries already gathered stay.
            if (error) break;
            // Built from the folder as given, so the listed path is the one the user knows.
            const fs::path path = folder / it->path().filename();
            std::error_code status_error;
            if (!fs::is_regular_file(path, status_error)) continue;
            const std::string file_name = path_text(it->path().filename());
            if (!has_bin_extension(file_name)) continue;
            // The key is the whole path in ASCII lower case, so equal file names in different
            // folders both stay.
            if (!seen.insert(ascii_lower(path.native())).second) continue;

            auto info = load(path);
            FwListEntry entry;
            if (info) {
                entry = list_entry(path, info->size, kind_name(info->kind), kind_label(info->kind));
            } else {
                std::error_code size_error;
                const std::uintmax_t size = fs::file_size(path, size_error);
                entry = list_entry(path, size_error ? 0 : size, "unknown", kUnloadableBinLabel);
            }
            entries.push_back(std::move(entry));
        }
    }
    // Being stable, the sort leaves files of the same name in search-folder order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FwListEntry& a, const FwListEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace tavro

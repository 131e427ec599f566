/*
 * Finds a compiled-in file by cutting the resource root off the path and searching the name-sorted
 * list by halves.
 */
#include "core/serve/page_files.hpp"

#include <algorithm>

#include "core/webview/page_resources.hpp"

namespace tavro {

std::optional<PageFile> find_page_file(std::string_view resource_path) {
    const std::string_view root = kPageResourceRoot;
    if (resource_path.substr(0, root.size()) != root) return std::nullopt;
    std::string_view name = resource_path.substr(root.size());
    auto files = page_files();
    auto found =
        std::lower_bound(files.begin(), files.end(), name,
                         [](const PageFile& file, std::string_view wanted) { return file.name < wanted; });
    // lower_bound stops at the first name not below the wanted one, which for a missing file is a
    // neighbour or the end.
    if (found == files.end() || found->name != name) return std::nullopt;
    return *found;
}

}  // namespace tavro

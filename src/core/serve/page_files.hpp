#pragma once
// The page's files compiled into the program without GLib: a C++ source the build writes from
// web/ (cmake/parts/page_files.cmake), so the page server serves the very page the window shows,
// on every system.
#include <optional>
#include <span>
#include <string_view>

namespace tavro {

struct PageFile {
    std::string_view name;  // below web/, with a leading slash: "/index.html", "/assets/main.js"
    std::string_view bytes;
};

// Every file, sorted by name (written by the build).
std::span<const PageFile> page_files();

// The file a resource path names (see page_resource_path); nothing when there is none.
std::optional<PageFile> find_page_file(std::string_view resource_path);

}  // namespace tavro

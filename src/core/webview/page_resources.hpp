#pragma once
// Where the page comes from: its own scheme, the resources compiled into the program, the
// content type each is served with, and the only addresses the view may show.
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

inline constexpr const char* kPageScheme = "tavro";
inline constexpr const char* kPageUri = "tavro://app/index.html";
// The script that holds the bridge is given to these pages only.
inline constexpr const char* kPageUriPattern = "tavro://app/*";
inline constexpr const char* kPageResourceRoot = "/com/velmora/tavro/simulator/web";
inline constexpr const char* kPageIndexPath = "/index.html";

// True for addresses of the page's own scheme and host.
bool is_page_uri(std::string_view uri);

// Whether the view may go to `uri`: only the page itself, never a new window. Any page shown in
// the view could invoke commands.
bool allows_navigation(std::string_view uri, bool new_window);

// The resource path a request path of the scheme names ("" and "/" name the index page); nothing
// for a path that tries to climb out of the page's folder.
std::optional<std::string> page_resource_path(std::string_view request_path);

// The content type served for a resource path, chosen by its extension.
std::string page_content_type(std::string_view path);

}  // namespace tavro

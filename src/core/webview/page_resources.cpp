/*
 * Decides which addresses the view may open, and maps a request path to a compiled-in resource and
 * its content type by plain, case-sensitive text comparison.
 */
#include "core/webview/page_resources.hpp"

namespace tavro {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    // The size test comes first because the subtraction would wrap for a shorter text.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool is_page_uri(std::string_view uri) { return uri.rfind("tavro://app/", 0) == 0; }

bool allows_navigation(std::string_view uri, bool new_window) { return !new_window && is_page_uri(uri); }

std::optional<std::string> page_resource_path(std::string_view request_path) {
    if (request_path.empty() || request_path == "/") return std::string(kPageResourceRoot) + kPageIndexPath;
    // Resource paths are exact names: anything that tries to climb out is simply not found.
    if (request_path.find("..") != std::string_view::npos) return std::nullopt;
    // Both "/a.css" and "a.css" end as kPageResourceRoot + "/a.css".
    std::string path(kPageResourceRoot);
    if (request_path.front() != '/') path += '/';
    return path += request_path;
}

std::string page_content_type(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".ico")) return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace tavro

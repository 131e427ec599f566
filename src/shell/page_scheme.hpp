#pragma once
// Serves the page from the program's own resources under tavro://app/.
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/app/app.hpp"

namespace tavro {

inline constexpr const char* kPageScheme = "tavro";
inline constexpr const char* kPageUri = "tavro://app/index.html";

// Registers the scheme on the context; nothing is read from disk. The page itself is served
// with `app`'s current device screen in it.
void register_page_scheme(WebKitWebContext* context, App& app);

// True for addresses the view may navigate to: only the page's own scheme.
bool is_page_uri(std::string_view uri);

// The content type served for a resource path, chosen by its extension.
std::string page_content_type(std::string_view path);

}  // namespace tavro

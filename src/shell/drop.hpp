#pragma once
// File drag and drop on the web view: enter, over, leave and drop (with the local
// paths) are handed to the page as a "tavro-dragdrop" event; WebKit never
// navigates to a dropped file.
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/common/json.hpp"

namespace tavro {

void install_file_drop(WebKitWebView* view);

// The event detail the page receives: {"type": "...", "paths": [...]}.
Json drop_event(const char* type, const std::vector<std::string>& paths = {});

}  // namespace tavro

#pragma once
// Serves the page from the program's own resources under tavro://app/.
#include <webkit2/webkit2.h>

#include "core/app/app.hpp"

namespace tavro {

// Registers the scheme on the context; nothing is read from disk. The page itself is served
// with `app`'s current device screen in it.
void register_page_scheme(WebKitWebContext* context, App& app);

}  // namespace tavro

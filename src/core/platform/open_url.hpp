#pragma once
// Showing an address in the user's default browser.
#include <string>

#include "core/common/result.hpp"

namespace tavro {

// Linux: starts xdg-open with the URL as its one argument (no shell reads it), its output away
// from ours; Windows: the shell's handler for the URL. Does not wait for the browser.
Result<void> open_in_browser(const std::string& url);

}  // namespace tavro

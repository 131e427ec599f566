#pragma once
// Showing a page file (a ForwardingPage) to the user in a browser.
#include <filesystem>

#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

// Linux: starts xdg-open with the file's path as its one argument (no shell reads it), its output
// away from ours. Windows: an app window of the installed Edge, else Chrome (found through the
// registry's App Paths): `--app=<the file's URL>` with `app_profile` as its profile folder, so it has
// neither tabs nor an address bar, and it is closed when this program ends; without either
// browser (or without a profile folder) the shell's handler for the file, the default browser.
// Does not wait for the browser.
Result<void> open_page_file(const fs::path& file, const fs::path& app_profile);

}  // namespace tavro

#include "cli/window_module.hpp"

#include <iostream>

namespace tavro {

// The Windows window (WebView2) is not built yet: docs/windows-window.md describes it.
int open_window(App&, const CommandTable&, const WindowOptions&) {
    std::cerr << "error while running TAVRO simulator: this build has no window; use --headless, inspect or "
                 "render\n";
    return 1;
}

}  // namespace tavro

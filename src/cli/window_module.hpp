#pragma once
// The window lives in a module of its own: inspect, render and --headless start without GTK
// and WebKit.
#include "core/app/command_table.hpp"
#include "core/webview/window_entry.hpp"

namespace tavro {

// Loads the module from the executable's folder (then from ../lib/tavro-sim beside it, as
// installed, then from the folder it was built in), and runs
// the window. A module that cannot be loaded is reported like any other start failure:
// "error while running TAVRO simulator: <reason>" and a non-zero status.
int open_window(App& app, const CommandTable& table, const WindowOptions& options);

}  // namespace tavro

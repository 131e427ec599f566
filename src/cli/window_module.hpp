#pragma once
// The window lives in a module of its own (libtavro-window.so): GTK and WebKit bring some 170
// libraries, and only the window needs them. inspect, render and --headless start without them.
#include "core/app/command_table.hpp"
#include "shell/window.hpp"

namespace tavro {

// Loads the module from the executable's folder (then from ../lib/tavro-sim beside it, as
// installed, then from the folder it was built in), and runs
// the window. A module that cannot be loaded is reported like any other start failure:
// "error while running TAVRO simulator: <reason>" and a non-zero status.
int open_window(App& app, const CommandTable& table, const WindowOptions& options);

}  // namespace tavro

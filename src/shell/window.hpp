#pragma once
// The desktop window: GTK 3 + WebKitGTK showing the page compiled into the program.
#include "core/app/command_table.hpp"
#include "core/webview/window_entry.hpp"

namespace tavro {

// Opens the window "main" and runs the event loop until it is closed. Returns the
// process's exit status; a window that cannot start prints
// "error while running TAVRO simulator: <reason>" on standard error and returns non-zero.
int run_window(App& app, const CommandTable& table, const WindowOptions& options);

}  // namespace tavro

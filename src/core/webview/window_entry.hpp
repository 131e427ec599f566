#pragma once
// The window lives in a module of its own (libtavro-window.so): GTK and WebKit bring some 170
// libraries, and only the window needs them. The program finds the module's one entry point by
// name once it has loaded it; the module defines it. Both sides see this one declaration.
#include "core/app/command_table.hpp"

namespace tavro {

struct WindowOptions {
    // Lets WebKitWebDriver drive the window (end-to-end tests); never on for users.
    bool automation = false;
};

inline constexpr const char* kWindowModuleName = "libtavro-window.so";
inline constexpr const char* kWindowEntryName = "tavro_window_main";

}  // namespace tavro

// Opens the window "main" and runs the event loop until it is closed. Returns the process's exit
// status; a window that cannot start prints "error while running TAVRO simulator: <reason>" on
// standard error and returns non-zero.
extern "C" __attribute__((visibility("default"))) int tavro_window_main(tavro::App& app,
                                                                        const tavro::CommandTable& table,
                                                                        const tavro::WindowOptions& options);

namespace tavro {
using WindowEntry = decltype(&tavro_window_main);
}  // namespace tavro

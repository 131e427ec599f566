// The module's entry point, found by name once tavro-sim has loaded the module.
#include "core/webview/window_entry.hpp"
#include "shell/window.hpp"

extern "C" int tavro_window_main(tavro::App& app, const tavro::CommandTable& table,
                                 const tavro::WindowOptions& options) {
    return tavro::run_window(app, table, options);
}

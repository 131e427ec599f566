// The entry point tavro-sim finds with dlsym once it has loaded this module.
#include "shell/window.hpp"

extern "C" __attribute__((visibility("default"))) int tavro_window_main(tavro::App& app,
                                                                       const tavro::CommandTable& table,
                                                                       const tavro::WindowOptions& options) {
    return tavro::run_window(app, table, options);
}

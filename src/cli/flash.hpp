#pragma once
#include <string>
#include <vector>

#include "core/app/command_table.hpp"

namespace CLI {
class App;
}

namespace tavro {

// `tavro-sim flash FILE --port P [--port P ...] [--mode full|app] [--force]`: writes one image to
// every device at once through the flash station, shows each device's progress and ends with a
// summary. Exit status 0 when every device succeeded, 1 when any did not, 2 for bad arguments.
struct FlashOptions {
    std::string file;
    std::vector<std::string> ports;
    std::string mode = "full";
    bool force = false;       // flash although the pre-flight check warns
    long long boot_wait = 0;  // seconds to watch each written device boot; 0: not watched
    std::string boot_line;    // the app's start line to wait for (default "Calling app_main()")
};

inline constexpr int kFlashBadArguments = 2;

// Registers the subcommand; `options` must outlive parsing.
CLI::App* add_flash_command(CLI::App& cli, FlashOptions& options);

int run_flash(App& app, const CommandTable& table, const FlashOptions& options);

}  // namespace tavro

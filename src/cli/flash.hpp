#pragma once
#include <string>
#include <vector>

#include "core/app/command_table.hpp"

namespace CLI {
class App;
}

namespace tavro {

// `tavro-sim flash FILE --port P [--port P ...] [--mode full|app] [--force] [--backup]`: writes one
// image to every device at once through the flash station, shows each device's progress and ends
// with a summary. Exit status 0 when every device succeeded, 1 when any did not, 2 for bad arguments.
struct FlashOptions {
    std::string file;
    std::vector<std::string> ports;
    std::string mode = "full";
    // Flash although the pre-flight check warns, or the security gate refuses.
    bool force = false;
    bool backup = false;      // back up what each device holds before writing it
    long long boot_wait = 0;  // seconds to watch each written device boot; 0: not watched
    std::string boot_line;    // the app's start line to wait for (default "Calling app_main()")
};

inline constexpr int kFlashBadArguments = 2;

// Registers the subcommand; `options` must outlive parsing.
CLI::App* add_flash_command(CLI::App& cli, FlashOptions& options);

int run_flash(App& app, const CommandTable& table, const FlashOptions& options);

// `tavro-sim probe --port P [--json]`: what the device on P is (the flash tab's device card).
// Exit status 0, 1 when the device could not be read.
struct ProbeOptions {
    std::string port;
    bool json = false;
};

CLI::App* add_probe_command(CLI::App& cli, ProbeOptions& options);

int run_probe(App& app, const CommandTable& table, const ProbeOptions& options);

}  // namespace tavro

#pragma once
#include <string>

namespace CLI {
class App;
}

namespace tavro {

// `tavro-sim monitor --port P [--baud N] [--timestamps] [--save FILE] [--elf FILE]`: what the
// device prints, line by line, coloured by log level on a terminal. Keys as idf monitor's:
// Ctrl+T Ctrl+R resets the board, Ctrl+T Ctrl+P resets it into download mode, Ctrl+] quits;
// every other key goes to the device. Ends also on SIGTERM and at the end of a piped input.
struct MonitorCommandOptions {
    std::string port;
    long long baud = 115200;
    bool timestamps = false;
    std::string save;
    std::string elf;
};

CLI::App* add_monitor_command(CLI::App& cli, MonitorCommandOptions& options);

int run_monitor(const MonitorCommandOptions& options);

}  // namespace tavro

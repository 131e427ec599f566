#pragma once
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tavro {

// `tavro-sim device [--listen HOST:PORT] [--flash FILE] [--size BYTES] [--fault NAME]...`: a
// virtual ESP32-S3 in download mode. The first line on standard output is the URL it takes
// connections on; then one line per event. It ends on SIGINT, SIGTERM or the end of standard
// input, with the flash file saved.
struct DeviceOptions {
    std::string listen = "127.0.0.1:0";
    std::string flash;
    std::string size;
    std::vector<std::string> faults;
};

// Registers the subcommand; `options` must outlive parsing.
CLI::App* add_device_command(CLI::App& cli, DeviceOptions& options);

int run_device(const DeviceOptions& options);

}  // namespace tavro

#pragma once
#include <string>
#include <vector>

#include "core/device/device_security.hpp"

namespace CLI {
class App;
}

namespace tavro {

// `tavro-sim device [--listen HOST:PORT] [--flash FILE] [--size BYTES] [--fault NAME]...
// [--secure-boot] [--flash-encryption] [--secure-download]`: a
// virtual ESP32-S3. The first line on standard output is its socket:// URL (raw bytes, always in
// download mode), the second its rfc2217:// URL (DTR and RTS reach the chip, which prints its boot
// log); then one line per event. It ends on SIGINT, SIGTERM or the end of standard
// input, with the flash file saved.
struct DeviceOptions {
    std::string listen = "127.0.0.1:0";
    std::string flash;
    std::string size;
    std::vector<std::string> faults;
    DeviceSecurity security;
    bool grow = false;
    double idle_limit = 30;  // seconds
};

// Registers the subcommand; `options` must outlive parsing.
CLI::App* add_device_command(CLI::App& cli, DeviceOptions& options);

int run_device(const DeviceOptions& options);

}  // namespace tavro

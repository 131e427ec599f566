#pragma once
// What one line of esptool's output says about the run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

struct EsptoolLineInfo {
    std::optional<std::uint8_t> progress;
    std::optional<std::string> stage;
    // The line reports a failure ("A fatal error occurred: …", "… failed").
    bool error = false;
};

// Reads both esptool 4 ("Chip is …", "Writing at 0x… (84 %)") and esptool 5
// ("Connected to ESP32-S3 on …", "Chip type: …", "Writing at 0x… [==>  ]  84.8% …").
// A write line maps esptool's 0–100 % onto 30–80.
EsptoolLineInfo parse_esptool_line(std::string_view line);

// The whole percentage closest to the end of a line, if any: "84.8%" reads as 84.
std::optional<unsigned> last_percentage(std::string_view line);

}  // namespace tavro

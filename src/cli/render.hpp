#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace tavro {

// `tavro-sim render SCREEN --out FILE.png|FILE.bmp ...`: draws one device screen into an image
// file, at the current time or at a given one.
struct RenderOptions {
    std::string screen;  // clock, word, study, unknown
    std::string out;
    std::optional<std::string> time;  // unix seconds, or ISO 8601 (the device's UTC+8 when no zone)
    std::int64_t offset_minutes = 0;
    std::string word;
    std::string definition;
    std::string example;
    std::optional<std::string> status;
    std::uint64_t index = 0;
    std::uint64_t total = 60;
};

// Registers the subcommand; `options` must outlive parsing.
CLI::App* add_render_command(CLI::App& cli, RenderOptions& options);

int run_render(const RenderOptions& options);

}  // namespace tavro

#pragma once
// The scripted replay of an esptool run that the simulated flash shows.
#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

// One step of the simulated run: due at_ms after the start, it sets the stage
// and the progress and appends its log lines.
struct FlashEvent {
    std::vector<std::string> logs;
    std::string stage;
    std::uint64_t at_ms = 0;
    std::uint8_t progress = 0;
};

// 18 events for a full image, 16 for an application only; with fault the last
// event reports a failed verification instead of the reset.
std::vector<FlashEvent> build_timeline(bool full, bool fault, const std::string& port);

}  // namespace tavro

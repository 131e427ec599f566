#pragma once
// The simulated device: it does not run the firmware, it imitates what each
// firmware family shows and how it reacts to the three keys and RESET.
#include <cstdint>
#include <string>

#include "core/firmware/firmware_kind.hpp"
#include "core/screen/frame.hpp"

namespace tavro {

enum class Key { Ok, Up, Down, Reset };

// Label shown as the last key, and the signal line the key pulls low.
const char* key_label(Key key);
const char* key_line(Key key);

struct SimState {
    std::string last_key = "-";
    std::uint64_t index = 0;
    std::uint64_t phase = 0;  // 0 UK, 1 US, 2 sentence, 3 finished
    std::int64_t offset_minutes = 0;
    std::uint64_t total = 0;  // 60 for every kind but clock
    std::uint32_t ticks = 0;  // ticks since the last carousel step or key
    FirmwareKind kind = FirmwareKind::Clock;
    bool skipped = false;
    bool paused = false;

    // The state right after a firmware of this kind was switched in.
    static SimState start(FirmwareKind kind);

    void key(Key key);
    // One step of the automatic carousel; the caller skips it while paused.
    void carousel_step();
    std::string status_line() const;
    // Redraws the whole frame; reads the wall clock.
    void render(Frame& frame) const;
};

}  // namespace tavro

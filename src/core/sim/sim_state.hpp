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

// Where the study player is with the current word: its three recordings in turn, then waiting for
// a key. The page reads the phase as its number.
enum class StudyPhase : std::uint8_t { Uk = 0, Us = 1, Sentence = 2, Finished = 3 };

// The phase after this one; Finished stays.
StudyPhase next_phase(StudyPhase phase);

struct SimState {
    std::string last_key = "-";
    std::uint64_t index = 0;
    StudyPhase phase = StudyPhase::Uk;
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

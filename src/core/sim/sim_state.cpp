#include "core/sim/sim_state.hpp"

#include <fmt/format.h>

#include "core/common/wrapping.hpp"
#include "core/sim/sim_texts.hpp"
#include "core/sim/word_list.hpp"

namespace tavro {
namespace {

constexpr std::uint32_t kTicksPerWord = 40;
constexpr std::uint32_t kTicksPerPhase = 15;

const char* phase_text(const SimState& sim) {
    switch (sim.phase) {
        case StudyPhase::Uk: return kPhaseUk;
        case StudyPhase::Us: return kPhaseUs;
        case StudyPhase::Sentence: return kPhaseSentence;
        case StudyPhase::Finished: break;
    }
    return sim.skipped ? kPhasesSkipped : kPhasesDone;
}

}  // namespace

const char* key_label(Key key) {
    switch (key) {
        case Key::Ok: return "OK / BOOT";
        case Key::Up: return "UP";
        case Key::Down: return "DOWN / PWR";
        case Key::Reset: break;
    }
    return "RESET";
}

const char* key_line(Key key) {
    switch (key) {
        case Key::Ok: return "GPIO0";
        case Key::Up: return "GPIO39";
        case Key::Down: return "GPIO18";
        case Key::Reset: break;
    }
    return "EN / RST";
}

StudyPhase next_phase(StudyPhase phase) {
    switch (phase) {
        case StudyPhase::Uk: return StudyPhase::Us;
        case StudyPhase::Us: return StudyPhase::Sentence;
        case StudyPhase::Sentence:
        case StudyPhase::Finished: break;
    }
    return StudyPhase::Finished;
}

SimState SimState::start(FirmwareKind kind) {
    SimState sim;
    sim.kind = kind;
    sim.total = kind == FirmwareKind::Clock ? 0 : kWordCount;
    return sim;
}

void SimState::key(Key pressed) {
    if (pressed == Key::Reset) {
        *this = start(kind);
        last_key = key_label(Key::Reset);
        return;
    }
    last_key = key_label(pressed);
    ticks = 0;
    const bool forward = pressed != Key::Up;
    auto step_word = [&] { index = forward ? (index + 1) % total : (index + total - 1) % total; };

    switch (kind) {
        case FirmwareKind::Clock:
            if (pressed == Key::Ok) offset_minutes = 0;
            else offset_minutes = wrapping_add(offset_minutes, pressed == Key::Up ? 1 : -1);
            break;
        case FirmwareKind::Word: step_word(); break;
        case FirmwareKind::Audio:
            if (phase != StudyPhase::Finished) {
                phase = StudyPhase::Finished;
                skipped = true;
            } else {
                phase = StudyPhase::Uk;
                skipped = false;
                step_word();
            }
            break;
        case FirmwareKind::Unknown: break;
    }
}

void SimState::carousel_step() {
    switch (kind) {
        case FirmwareKind::Word:
            if (++ticks >= kTicksPerWord) {
                ticks = 0;
                index = (index + 1) % total;
            }
            break;
        case FirmwareKind::Audio:
            if (phase != StudyPhase::Finished && ++ticks >= kTicksPerPhase) {
                phase = next_phase(phase);
                ticks = 0;
            }
            break;
        case FirmwareKind::Clock:
        case FirmwareKind::Unknown: break;
    }
}

std::string SimState::status_line() const {
    switch (kind) {
        case FirmwareKind::Clock: return fmt::format(kClockStatus, offset_minutes);
        case FirmwareKind::Word: return fmt::format(kCarouselStatus, index + 1, total);
        case FirmwareKind::Audio: return fmt::format(kAudioStatus, index + 1, total, phase_text(*this));
        case FirmwareKind::Unknown: break;
    }
    return kUnknownFirmwareStatus;
}

}  // namespace tavro

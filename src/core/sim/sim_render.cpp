#include "core/screen/datetime.hpp"
#include "core/screen/screens.hpp"
#include "core/screen/text.hpp"
#include "core/sim/sim_state.hpp"
#include "core/sim/word_list.hpp"

namespace tavro {
namespace {

const char* card_caption(const SimState& sim) {
    switch (sim.phase) {
        case StudyPhase::Uk: return "PLAY UK ...";
        case StudyPhase::Us: return "PLAY US ...";
        case StudyPhase::Sentence: return "PLAY SENT ...";
        case StudyPhase::Finished: break;
    }
    return sim.skipped ? "SKIPPED - BTN" : "DONE - PRESS BTN";
}

}  // namespace

void SimState::render(Frame& frame) const {
    const DateTime now = DateTime::now(offset_minutes);
    const WordEntry& entry = kWordList[index % kWordCount];
    switch (kind) {
        case FirmwareKind::Clock: draw_clock(frame, now); break;
        case FirmwareKind::Word:
            draw_word_card(frame, entry.word, entry.gloss, index, total, "WiFi OK  SYNC OK", now);
            break;
        case FirmwareKind::Audio:
            draw_study_card(frame, entry.word, entry.gloss, "", card_caption(*this), index, total, now);
            break;
        case FirmwareKind::Unknown: draw_message(frame, "Unknown", "Not a TAVRO image"); break;
    }
}

}  // namespace tavro

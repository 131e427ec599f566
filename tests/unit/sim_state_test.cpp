// The simulated device: keys per kind, the carousel, the status line.
#include "core/sim/sim_state.hpp"

#include <gtest/gtest.h>

#include "core/sim/sim_texts.hpp"
#include "core/sim/word_list.hpp"

namespace tavro {
namespace {

SimState started(FirmwareKind kind) { return SimState::start(kind); }

// Ticks are driven by hand, so the tests below depend on counts and not on real time.
void steps(SimState& sim, int n) {
    for (int i = 0; i < n; ++i) sim.carousel_step();
}

// A default-constructed state has no words and shows "-" as its last key. start() sets 60 words
// for each kind but the clock, even for an unknown one.
TEST(SimState, StartStates) {
    SimState program;  // as at program start
    EXPECT_EQ(program.kind, FirmwareKind::Clock);
    EXPECT_EQ(program.total, 0u);
    EXPECT_EQ(program.last_key, "-");
    for (auto kind : {FirmwareKind::Word, FirmwareKind::Audio, FirmwareKind::Unknown})
        EXPECT_EQ(started(kind).total, 60u);
    EXPECT_EQ(started(FirmwareKind::Clock).total, 0u);
}

// Ok and Down both go forward, Up goes back. The index is unsigned, so stepping back from 0 has to
// be turned into 59 explicitly.
TEST(SimState, WordKeysWrapAroundTheList) {
    SimState sim = started(FirmwareKind::Word);
    sim.index = 59;
    sim.key(Key::Ok);
    EXPECT_EQ(sim.index, 0u);
    sim.key(Key::Up);
    EXPECT_EQ(sim.index, 59u);
    sim.key(Key::Down);
    EXPECT_EQ(sim.index, 0u);
    EXPECT_EQ(sim.last_key, "DOWN / PWR");
}

// A word stays for 40 ticks, which the status line calls 4 seconds, so a tick stands for 100 ms.
// Without the restart at the key press, the very next tick would already change the word. The
// status line counts from 1: index 2 reads as 3/60.
TEST(SimState, WordCarouselCountsFortyTicksFromTheLastKey) {
    SimState sim = started(FirmwareKind::Word);
    steps(sim, 39);
    EXPECT_EQ(sim.index, 0u);
    sim.key(Key::Ok);  // at tick 39: index 1 and the count restarts
    EXPECT_EQ(sim.index, 1u);
    steps(sim, 39);
    EXPECT_EQ(sim.index, 1u);
    steps(sim, 1);
    EXPECT_EQ(sim.index, 2u);
    EXPECT_EQ(sim.status_line(), "轮播 3/60 · 每 4 秒自动切词");
}

TEST(SimState, StudyPlayerPhases) {
    SimState sim = started(FirmwareKind::Audio);
    const char* expected[] = {"1/60 · 英式发音 UK", "1/60 · 美式发音 US", "1/60 · 例句发音 SENT",
                              "1/60 · 播放完成 · 等待按键"};
    const StudyPhase phases[] = {StudyPhase::Uk, StudyPhase::Us, StudyPhase::Sentence, StudyPhase::Finished};
    for (int phase = 0; phase < 4; ++phase) {
        EXPECT_EQ(sim.status_line(), expected[phase]) << phase;
        // Each sound lasts 15 ticks: after 14 the phase is unchanged, and the 15th moves on.
        // Finished has no next phase, so the 500 extra ticks neither leave it nor advance to
        // another word.
        steps(sim, 14);
        EXPECT_EQ(sim.phase, phases[phase]);
        steps(sim, 1);
    }
    steps(sim, 500);
    EXPECT_EQ(sim.phase, StudyPhase::Finished);
    EXPECT_EQ(sim.index, 0u);
    EXPECT_FALSE(sim.skipped);
}

// Up depends on the phase. During playback it skips to Finished and sets skipped, which changes
// the status text. Once finished, it goes to the previous word, here from 0 round to 59, and
// starts again at Uk with skipped cleared.
TEST(SimState, StudyPlayerSkipThenPrevious) {
    SimState sim = started(FirmwareKind::Audio);
    steps(sim, 15);
    ASSERT_EQ(sim.phase, StudyPhase::Us);
    sim.key(Key::Up);
    EXPECT_EQ(sim.phase, StudyPhase::Finished);
    EXPECT_TRUE(sim.skipped);
    EXPECT_EQ(sim.status_line(), "1/60 · 已跳过 · 等待按键");
    sim.key(Key::Up);
    EXPECT_EQ(sim.index, 59u);
    EXPECT_EQ(sim.phase, StudyPhase::Uk);
    EXPECT_FALSE(sim.skipped);
}

TEST(SimState, ClockKeysShiftTheTime) {
    SimState sim = started(FirmwareKind::Clock);
    for (int i = 0; i < 3; ++i) sim.key(Key::Up);
    EXPECT_EQ(sim.status_line(), "RTC 模拟时间偏移 +3/min · 按键调时");
    sim.key(Key::Down);
    EXPECT_EQ(sim.offset_minutes, 2);
    sim.key(Key::Ok);
    EXPECT_EQ(sim.status_line(), "RTC 模拟时间偏移 +0/min · 按键调时");
    // One below INT64_MIN has to come out as INT64_MAX. Plain signed subtraction would be
    // undefined behaviour here, so the step needs wrapping arithmetic.
    sim.offset_minutes = INT64_MIN;
    sim.key(Key::Down);  // wraps silently
    EXPECT_EQ(sim.offset_minutes, INT64_MAX);
}

// This kind has 60 words too, yet neither keys nor ticks may move the index.
TEST(SimState, UnknownKindOnlyRecordsTheKey) {
    SimState sim = started(FirmwareKind::Unknown);
    for (Key key : {Key::Ok, Key::Up, Key::Down}) sim.key(key);
    steps(sim, 100);
    EXPECT_EQ(sim.index, 0u);
    EXPECT_EQ(sim.last_key, "DOWN / PWR");
    EXPECT_EQ(sim.status_line(), kUnknownFirmwareStatus);
}

// The key works while paused, and the last key then reads "RESET", not the "-" of a fresh state.
TEST(SimState, ResetKeepsKindAndLiftsPause) {
    SimState sim = started(FirmwareKind::Word);
    sim.index = 7;
    sim.paused = true;
    sim.offset_minutes = 5;
    sim.key(Key::Reset);
    EXPECT_EQ(sim.kind, FirmwareKind::Word);
    EXPECT_EQ(sim.index, 0u);
    EXPECT_FALSE(sim.paused);
    EXPECT_EQ(sim.offset_minutes, 0);
    EXPECT_EQ(sim.last_key, "RESET");
}

TEST(WordList, GlossesOnlyWhereTheDeviceHasThem) {
    for (std::size_t i = 0; i < kWordCount; ++i) {
        const bool has_gloss = (i >= 1 && i <= 8) || i == 10 || i == 11;
        // A word without a gloss holds an empty string, not a null pointer, since the first
        // character is read for every entry.
        EXPECT_EQ(*kWordList[i].gloss != '\0', has_gloss) << i;
        const std::string word = kWordList[i].word;
        EXPECT_GE(word.size(), 3u) << i;
        EXPECT_LE(word.size(), 12u) << i;
    }
    EXPECT_STREQ(kWordList[20].word, "inherently");
    EXPECT_STREQ(kWordList[47].word, "compiler");
}

}  // namespace
}  // namespace tavro

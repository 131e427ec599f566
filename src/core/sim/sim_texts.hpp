#pragma once
// What the simulator's status line says under the screen. Texts with {} are
// fmt format strings.

namespace tavro {

// The audio firmware's study phases, and its wait for a key once they ended
inline constexpr const char* kPhaseUk = "英式发音 UK";
inline constexpr const char* kPhaseUs = "美式发音 US";
inline constexpr const char* kPhaseSentence = "例句发音 SENT";
inline constexpr const char* kPhasesSkipped = "已跳过 · 等待按键";
inline constexpr const char* kPhasesDone = "播放完成 · 等待按键";

// The status line of each firmware kind
inline constexpr const char* kClockStatus = "RTC 模拟时间偏移 {:+}/min · 按键调时";
// The word's number, the count
inline constexpr const char* kCarouselStatus = "轮播 {}/{} · 每 4 秒自动切词";
// The word's number, the count, the phase
inline constexpr const char* kAudioStatus = "{}/{} · {}";
inline constexpr const char* kUnknownFirmwareStatus = "未识别的固件";

}  // namespace tavro

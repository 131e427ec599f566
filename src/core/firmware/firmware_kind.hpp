#pragma once
// The device's firmware families, with the names and labels the page shows.
#include <cstdint>

namespace tavro {

enum class FirmwareKind : std::uint8_t { Clock = 0, Word = 1, Audio = 2, Unknown = 3 };

// "clock", "word", "audio", "unknown".
const char* kind_name(FirmwareKind kind);
// The Chinese label (kKindLabelClock and its neighbours).
const char* kind_label(FirmwareKind kind);

}  // namespace tavro

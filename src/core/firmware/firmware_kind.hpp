#pragma once
#include <cstdint>

namespace tavro {

enum class FirmwareKind : std::uint8_t { Clock = 0, Word = 1, Audio = 2, Unknown = 3 };

const char* kind_name(FirmwareKind kind);
const char* kind_label(FirmwareKind kind);

}  // namespace tavro

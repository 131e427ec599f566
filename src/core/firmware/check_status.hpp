#pragma once
// The outcome of comparing a value a file stores with the one computed from its bytes.
#include <cstdint>

namespace tavro {

// Absent: the file ends (or the table stops) before the stored value.
enum class CheckStatus : std::uint8_t { Valid, Invalid, Absent };

// "valid", "invalid", "absent".
const char* check_status_name(CheckStatus status);

}  // namespace tavro

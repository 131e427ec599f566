#pragma once
// The bytes of a request to the virtual device, as the device tests build them.
#include <cstdint>
#include <string>

#include "core/common/byte_writes.hpp"

namespace tavro {

// A 32-bit word as the protocol sends it: little-endian.
inline std::string le32(std::uint32_t value) {
    std::string out;
    append_u32(out, value);
    return out;
}

}  // namespace tavro

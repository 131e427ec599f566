#pragma once
// Writes into a byte string: the counterparts of byte_reads.hpp's reads.
#include <cstdint>
#include <string>

namespace tavro {

// Appends `value` little-endian.
inline void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// `value`'s four bytes, little-endian.
inline std::string u32_bytes(std::uint32_t value) {
    std::string out;
    append_u32(out, value);
    return out;
}

}  // namespace tavro

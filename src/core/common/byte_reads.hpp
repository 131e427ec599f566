#pragma once
// Reads from a byte buffer that check their range first: the files and answers come from anywhere.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavro {

using ByteSpan = std::span<const std::uint8_t>;

// True when `count` bytes starting at `at` lie inside `data`; written so that no sum can wrap.
inline bool has_bytes(ByteSpan data, std::uint64_t at, std::uint64_t count) {
    return at <= data.size() && data.size() - at >= count;
}

// Little-endian; nothing when the bytes are not all inside `data`.
std::optional<std::uint32_t> u32_at(ByteSpan data, std::uint64_t at);
std::optional<std::uint16_t> u16_at(ByteSpan data, std::uint64_t at);

// A fixed-size text field of a C struct: up to its first NUL (or the whole field), as lossy UTF-8.
// "" when the field does not lie inside `data`.
std::string text_field(ByteSpan data, std::uint64_t at, std::size_t size);

}  // namespace tavro

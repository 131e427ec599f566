/*
 * Range-checked reads that build integers byte by byte, so neither the alignment of the offset nor
 * the byte order of the machine matters.
 */
#include "core/common/byte_reads.hpp"

#include <algorithm>
#include <string_view>

#include "core/common/lossy_utf8.hpp"

namespace tavro {

std::optional<std::uint32_t> u32_at(ByteSpan data, std::uint64_t at) {
    if (!has_bytes(data, at, 4)) return std::nullopt;
    // Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more would not
    // fit after << 24.
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

std::optional<std::uint16_t> u16_at(ByteSpan data, std::uint64_t at) {
    if (!has_bytes(data, at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

std::string text_field(ByteSpan data, std::uint64_t at, std::size_t size) {
    if (!has_bytes(data, at, size)) return "";
    const auto field = data.subspan(at, size);
    // Without a NUL, `end` is the end of the field and the whole field is taken.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>(field.data()),
                                       static_cast<std::size_t>(end - field.begin())));
}

}  // namespace tavro

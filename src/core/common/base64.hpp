#pragma once
// Base64 with the standard alphabet and "=" padding, both ways.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// No line breaks (the View's PNG goes to the page in one piece).
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Only the canonical form is taken: a multiple of four characters, no blanks, padding only at the
// end, unused bits zero. So encoding what decodes gives back exactly the text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tavro

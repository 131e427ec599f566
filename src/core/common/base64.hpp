#pragma once
// Reading Base64 (standard alphabet, "=" padding). The encoder the page's PNG goes through sits
// with the PNG, where each platform has its own.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavro {

// Only the canonical form is taken: a multiple of four characters, no blanks, padding only at the
// end, unused bits zero. So encoding what decodes gives back exactly the text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tavro

#pragma once
#include <string_view>

namespace tavro {

// The text without the Unicode white space at either end (ASCII blanks, tabs
// and line ends, no-break and ideographic spaces, …). Expects valid UTF-8.
std::string_view trim_space(std::string_view text);

}  // namespace tavro

#pragma once
// UTF-16, the text of the Windows system interfaces. Inside, all text is UTF-8.
#include <string>
#include <string_view>

namespace tavro {

// Each invalid UTF-8 sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Each unpaired surrogate (Windows file names may hold them) becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace tavro

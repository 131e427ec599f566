#pragma once
#include <string>
#include <string_view>

namespace tavro {

// Text from bytes of unknown origin: each invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tavro

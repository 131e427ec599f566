/*
 * Returns valid UTF-8 as an unchanged copy and rebuilds anything else through utf8cpp, with spare
 * room because U+FFFD takes three bytes.
 */
#include "core/common/lossy_utf8.hpp"

#include <utf8cpp/utf8.h>

#include <iterator>

namespace tavro {

std::string lossy_utf8(std::string_view bytes) {
    if (utf8::is_valid(bytes.begin(), bytes.end())) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out));
    return out;
}

}  // namespace tavro

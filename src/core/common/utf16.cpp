/*
 * Converts between UTF-8 and UTF-16, repairing bad input on the way so that the unchecked utf8cpp
 * calls only meet valid code points.
 */
#include "core/common/utf16.hpp"

#include <utf8cpp/utf8.h>

#include <iterator>

#include "core/common/lossy_utf8.hpp"

namespace tavro {

std::u16string utf8_to_utf16(std::string_view text) {
    // utf8to16 below checks nothing, so the repair has to come first.
    const std::string valid = lossy_utf8(text);
    std::u16string out;
    utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    auto put = std::back_inserter(out);
    const auto lead = [](char32_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto trail = [](char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (lead(c) && i + 1 < text.size() && trail(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the trail just used, which would otherwise be read as unpaired.
            ++i;
        } else if (lead(c) || trail(c)) {
            c = 0xFFFD;
        }
        utf8::unchecked::append(static_cast<std::uint32_t>(c), put);
    }
    return out;
}

}  // namespace tavro

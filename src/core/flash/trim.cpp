/*
 * Trims Unicode white space by decoding whole code points, first forward from the start and then
 * backward from the end. The result is a view into the caller's text, so it's valid only as long
 * as that text.
 */
#include "core/flash/trim.hpp"

#include <utf8cpp/utf8.h>

#include <cstdint>

namespace tavro {
namespace {

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
    auto begin = text.begin();
    auto end = text.end();
    while (begin != end) {
        // Decoding moves a copy, so the character that stops the scan is kept.
        auto next = begin;
        if (!is_white_space(utf8::unchecked::next(next))) break;
        begin = next;
    }
    // For text that is all blank, begin has already met end, and the result is empty.
    while (begin != end) {
        auto prior = end;
        if (!is_white_space(utf8::unchecked::prior(prior))) break;
        end = prior;
    }
    return text.substr(static_cast<std::size_t>(begin - text.begin()), static_cast<std::size_t>(end - begin));
}

}  // namespace tavro

#pragma once
// Screen texts are laid out by Unicode code point. Invalid UTF-8 is read lossily: each bad
// sequence becomes U+FFFD, which the font lacks, so it shows as a blank cell.
#include <utf8.h>

#include <string>
#include <string_view>

namespace tavro {

template <class F>
void for_each_code_point(std::string_view text, F&& f) {
    if (utf8::is_valid(text.begin(), text.end())) {
        for (auto it = text.begin(); it != text.end();) f(static_cast<char32_t>(utf8::unchecked::next(it)));
        return;
    }
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
    for (auto it = repaired.cbegin(); it != repaired.cend();) f(static_cast<char32_t>(utf8::unchecked::next(it)));
}

inline std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for_each_code_point(text, [&](char32_t) { ++n; });
    return n;
}

// Code points below 32 (newline, tab, ...) are dropped before layout; at most `limit` are kept.
inline std::u32string printable_code_points(std::string_view text, std::size_t limit) {
    std::u32string kept;
    for_each_code_point(text, [&](char32_t c) {
        if (c >= 32 && kept.size() < limit) kept.push_back(c);
    });
    return kept;
}

inline std::string to_utf8(std::u32string_view cps) {
    std::string out;
    for (char32_t c : cps) utf8::unchecked::append(static_cast<std::uint32_t>(c), std::back_inserter(out));
    return out;
}

}  // namespace tavro

#pragma once
// Small text helpers shared by the parsers, the matchers and the views.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavro {

// 0 to 9 only, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters are lowered; every other byte, UTF-8 included, stays.
std::string ascii_lower(std::string_view text);
// The same over UTF-16 text (Windows' own form of a path).
std::wstring ascii_lower(std::wstring_view text);

// The text without ASCII white space (space, tab, CR, LF, FF, VT) at either end; any bytes.
std::string_view trim_ascii_space(std::string_view text);

// The text without the Unicode white space at either end (ASCII blanks, tabs
// and line ends, no-break and ideographic spaces, …). Expects valid UTF-8.
std::string_view trim_space(std::string_view text);

// Lower-case hex, two digits a byte.
std::string hex_text(std::span<const std::uint8_t> bytes);

// A host as a URL or an HTTP Host field writes it: an IPv6 address in brackets ("[::1]"), a name or
// an IPv4 address as it is.
std::string url_host(std::string_view host);

}  // namespace tavro

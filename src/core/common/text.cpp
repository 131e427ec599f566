/*
 * Lowers, trims and formats short texts without consulting the locale. The trimming functions
 * return views into the caller's text, so that text must outlive the result.
 */
#include "core/common/text.hpp"

#include <utf8cpp/utf8.h>

namespace tavro {
namespace {

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::wstring ascii_lower(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return out;
}

std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kBlanks);
    // Blank or empty text ends here; substr(npos) would throw.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string_view trim_space(std::string_view text) {
    auto begin = text.begin();
    auto end = text.end();
    while (begin != end) {
        auto next = begin;
        // The step is taken on a copy, so begin stays put when the character is not white space.
        // The unchecked calls test no bounds, and broken UTF-8 could lead them past the end.
        if (!is_white_space(utf8::unchecked::next(next))) break;
        begin = next;
    }
    // Text that is all white space has already met end, so this loop is skipped and the result is
    // empty.
    while (begin != end) {
        auto prior = end;
        if (!is_white_space(utf8::unchecked::prior(prior))) break;
        end = prior;
    }
    return text.substr(static_cast<std::size_t>(begin - text.begin()), static_cast<std::size_t>(end - begin));
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // High half first: 0xAF becomes "af".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

std::string url_host(std::string_view host) {
    // A colon alone marks IPv6, so the host must come without a port.
    return host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
}

}  // namespace tavro

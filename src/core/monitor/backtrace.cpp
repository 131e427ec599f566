/*
 * Recognises two kinds of panic output in a single monitor line: the opening message and the
 * backtrace, from which it takes the program counters. Each line is judged alone, with no state
 * kept between calls.
 */
#include "core/monitor/backtrace.hpp"

#include <charconv>

namespace tavro {
namespace {

// "0x4200a1b2" as a number; nothing for anything else.
bool read_hex(std::string_view text, std::uint32_t& value) {
    // Three to ten characters means one to eight hex digits, which always fit 32 bits.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    // The whole text must be consumed, so "0x12zz" is refused.
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<std::uint32_t> backtrace_addresses(std::string_view line) {
    const auto start = line.find("Backtrace:");
    if (start == std::string_view::npos) return {};
    std::string_view rest = line.substr(start + 10);
    std::vector<std::uint32_t> addresses;
    while (!rest.empty()) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = rest.find(' ');
        const std::string_view pair = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        const auto colon = pair.find(':');
        std::uint32_t pc = 0;
        // The first word that isn't an address pair, such as "|<-CORRUPTED", ends the scan;
        // addresses already read are kept.
        if (colon == std::string_view::npos || !read_hex(pair.substr(0, colon), pc)) break;
        addresses.push_back(pc);
    }
    return addresses;
}

bool is_panic_line(std::string_view line) { return line.find("Guru Meditation Error") != std::string_view::npos; }

}  // namespace tavro

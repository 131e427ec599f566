/*
 * Reads the listen address from its command-line text and builds the HOST:PORT texts a request's
 * Host may name. parse_listen_address yields a host without brackets and a port; page_authorities
 * takes such a pair and puts the address itself first, then the loopback names for a wildcard.
 */
#include "core/serve/listen_address.hpp"

#include <charconv>

#include "core/common/text.hpp"

namespace tavro {
namespace {

// Four decimal parts of 0..255 without leading zeros (a browser would read "010" differently).
bool is_ipv4(std::string_view text, unsigned* first = nullptr) {
    // The first three parts end at a dot and the fourth takes all that is left, so in "1.2.3.4.5"
    // the last part is "4.5", where from_chars stops at the dot and the address is refused.
    for (int part = 0; part < 4; ++part) {
        auto dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        std::string_view digits = text.substr(0, dot);
        unsigned value = 0;
        auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || digits.size() > 3 || error != std::errc() || stop != digits.data() + digits.size() ||
            value > 255 || (digits.size() > 1 && digits[0] == '0'))
            return false;
        if (part == 0 && first) *first = value;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return text.empty();
}

bool is_ipv6(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos &&
           text.find(':') != std::string_view::npos;
}

}  // namespace

Result<ListenAddress> parse_listen_address(std::string_view text) {
    const std::string wrong = "--listen expects ADDRESS:PORT with a numeric address (127.0.0.1:8080, [::1]:0)";
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:0" splits into "[::1]" and "0".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail(wrong);
    std::string_view host = text.substr(0, colon);
    std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    auto [stop, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The range is checked while the port is still a wide unsigned; the cast to 16 bits below
    // would otherwise turn 65536 into 0, which means any free port.
    if (port_text.empty() || error != std::errc() || stop != port_text.data() + port_text.size() || port > 65535 ||
        (port_text.size() > 1 && port_text[0] == '0'))
        return fail(wrong);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!is_ipv6(host)) return fail(wrong);
    } else if (!is_ipv4(host)) {
        return fail(wrong);
    }
    return ListenAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

bool is_loopback_address(std::string_view host) {
    unsigned first = 0;
    // `first` counts only when the whole text is a valid IPv4 address, so a name such as
    // "127.example" is not taken for loopback.
    if (is_ipv4(host, &first)) return first == 127;
    return host == "::1";
}

std::string url_authority(std::string_view host, std::uint16_t port) {
    return url_host(host) + ":" + std::to_string(port);
}

std::vector<std::string> page_authorities(std::string_view host, std::uint16_t port) {
    std::vector<std::string> out{url_authority(host, port)};
    if (host == "0.0.0.0" || host == "::") {
        // A socket on :: takes IPv4 connections too where the system maps them (Linux does).
        for (std::string_view loopback : {"127.0.0.1", "::1", "localhost"})
            if (host == "::" || loopback != "::1") out.push_back(url_authority(loopback, port));
    }
    return out;
}

}  // namespace tavro

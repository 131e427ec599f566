#include "core/upgrade/http_url.hpp"

#include <fmt/format.h>

#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The characters of an IPv6 address literal (RFC 3986's IPv6address, zone identifiers aside).
bool is_ipv6_literal(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

}  // namespace

Result<HttpUrl> parse_http_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) return fail(kOnlyPlainHttp);
    std::string_view rest = url.substr(scheme.size());
    // A line break would end the request line early and let the URL write header fields of its
    // own; a space or a control character is no part of a URL either.
    for (char c : rest) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail(kUrlHasSpaceOrControl);
    }

    HttpUrl out;
    std::string_view authority = rest;
    out.path = "/";
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        out.path = std::string(rest.substr(slash));
    }

    std::string_view host = authority;
    std::string_view after_host;
    if (!authority.empty() && authority.front() == '[') {
        // "[::1]" or "[::1]:8080": the brackets hold an IPv6 address, the port follows them.
        auto close = authority.find(']');
        if (close == std::string_view::npos || !is_ipv6_literal(authority.substr(1, close - 1)))
            return fail(fmt::format(kInvalidIpv6Address, authority));
        host = authority.substr(1, close - 1);
        after_host = authority.substr(close + 1);
        if (!after_host.empty() && after_host.front() != ':')
            return fail(fmt::format(kInvalidIpv6Address, authority));
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        after_host = authority.substr(colon);
    }
    if (!after_host.empty()) {
        std::string_view port_text = after_host.substr(1);
        if (!parse_port(port_text, out.port)) return fail(fmt::format(kInvalidPort, port_text));
    }
    if (host.empty()) return fail(kUrlWithoutHost);
    out.host = std::string(host);
    return out;
}

}  // namespace tavro

#include "core/upgrade/http_url.hpp"

#include <fmt/format.h>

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

}  // namespace

Result<HttpUrl> parse_http_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) return fail("仅支持 http:// 明文地址");
    std::string_view rest = url.substr(scheme.size());

    HttpUrl out;
    std::string_view authority = rest;
    out.path = "/";
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        out.path = std::string(rest.substr(slash));
    }

    std::string_view host = authority;
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port_text = authority.substr(colon + 1);
        if (!parse_port(port_text, out.port)) return fail(fmt::format("无效端口: {}", port_text));
    }
    if (host.empty()) return fail("URL 缺少主机名");
    out.host = std::string(host);
    return out;
}

}  // namespace tavro

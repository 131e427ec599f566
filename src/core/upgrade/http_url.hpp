#pragma once
// Plain "http://host[:port]/path" URLs as the upgrade client understands them.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

struct HttpUrl {
    std::string host;         // never empty; an IPv6 address without its brackets
    std::uint16_t port = 80;  // 80 when the URL names none
    std::string path;         // from the first "/" after the host, query and fragment kept

    bool operator==(const HttpUrl&) const = default;
};

// "http://[::1]:8080/x" names an IPv6 address. Fails with kOnlyPlainHttp, kUrlHasSpaceOrControl,
// kInvalidIpv6Address, kInvalidPort or kUrlWithoutHost.
Result<HttpUrl> parse_http_url(std::string_view url);

}  // namespace tavro

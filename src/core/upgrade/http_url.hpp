#pragma once
// Plain "http://host[:port]/path" URLs as the upgrade client understands them.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

struct HttpUrl {
    std::string host;         // never empty
    std::uint16_t port = 80;  // 80 when the URL names none
    std::string path;         // from the first "/" after the host, query and fragment kept

    bool operator==(const HttpUrl&) const = default;
};

// Fails with "仅支持 http:// 明文地址", "无效端口: {port}" or "URL 缺少主机名".
Result<HttpUrl> parse_http_url(std::string_view url);

}  // namespace tavro

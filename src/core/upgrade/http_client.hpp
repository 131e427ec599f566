#pragma once
// The upgrade center's own HTTP/1.1 client: one GET per connection, plain TCP.
#include <chrono>
#include <string>

#include "core/common/result.hpp"
#include "core/upgrade/http_response.hpp"
#include "core/upgrade/http_url.hpp"

namespace tavro {

struct HttpTimeouts {
    std::chrono::milliseconds read{30000};
    std::chrono::milliseconds write{15000};
};

// The request text sent for a URL.
std::string http_request(const HttpUrl& url);

// Blocking GET of `url`, streaming the body into `sink`. Fails with the
// messages of parse_http_url, "连接 {host}:{port} 失败: {error}",
// "发送请求失败: {error}" or those of read_http_response. The connection is
// closed before it returns.
Result<void> http_get(const std::string& url, const BodySink& sink, HttpTimeouts timeouts = {});

}  // namespace tavro

#pragma once
// The upgrade center's own HTTP/1.1 client: one GET per connection, plain TCP.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/common/result.hpp"
#include "core/upgrade/http_response.hpp"
#include "core/upgrade/http_url.hpp"

namespace tavro {

// Limits on a server that is slow or silent. Generous enough for a weak mobile link: a transfer
// is given up only when, over a whole stall window, fewer than stall_bytes arrived.
struct HttpTimeouts {
    std::chrono::milliseconds read{30000};  // one wait for the next bytes
    std::chrono::milliseconds write{15000};
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds stall_window{60000};
    std::uint64_t stall_bytes = 1024;
};

// The limits the program uses. TAVRO_TEST_NET_LIMIT_MS, when it holds a positive number of
// milliseconds, lowers the connect, read and stall limits to it (tests use it to meet a dripping
// server quickly); it can only make a wait shorter, never longer.
HttpTimeouts default_http_timeouts();

// Asked while waiting on the network; true ends the transfer with kHttpStopped.
using HttpStop = std::function<bool()>;

// The request text sent for a URL.
std::string http_request(const HttpUrl& url);

// Blocking GET of `url`, streaming the body into `sink`. Fails with the messages of
// parse_http_url, kConnectFailed, kSendRequestFailed, those of read_http_response,
// kTransferStalled or kHttpStopped.
// The connection is closed before it returns.
Result<void> http_get(const std::string& url, const BodySink& sink,
                      HttpTimeouts timeouts = default_http_timeouts(), const HttpStop& stop = {});

}  // namespace tavro

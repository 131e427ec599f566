#include "core/upgrade/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "core/common/text.hpp"
#include "core/common/version.hpp"
#include "core/platform/socket.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks at the stop request.
constexpr milliseconds kStopSlice{100};

// A socket read that also ends on a stop request, a silent server (timeouts.read) and a server
// that keeps the transfer alive with a trickle (fewer than stall_bytes in a stall window).
class SocketSource : public ByteSource {
public:
    SocketSource(TcpSocket& socket, const HttpTimeouts& timeouts, const HttpStop& stop)
        : socket_(socket), timeouts_(timeouts), stop_(stop), window_start_(Clock::now()) {}

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        const auto read_deadline = Clock::now() + timeouts_.read;
        for (;;) {
            if (stop_ && stop_()) return fail(kHttpStopped);
            const auto now = Clock::now();
            if (now - window_start_ >= timeouts_.stall_window) {
                if (window_bytes_ < timeouts_.stall_bytes) return fail(stalled());
                window_start_ = now;
                window_bytes_ = 0;
            }
            if (now >= read_deadline) return fail(kTimedOutText);
            const auto left =
                std::min({std::chrono::duration_cast<milliseconds>(read_deadline - now),
                          std::chrono::duration_cast<milliseconds>(window_start_ + timeouts_.stall_window - now),
                          kStopSlice});
            TAVRO_TRY(const bool ready, socket_.wait_readable(std::max(left, milliseconds(1))));
            if (!ready) continue;
            auto got = socket_.read(buffer, size);
            if (got) window_bytes_ += *got;
            return got;
        }
    }

private:
    std::string stalled() const {
        return fmt::format(kTransferStalled, static_cast<double>(timeouts_.stall_window.count()) / 1000.0,
                           window_bytes_);
    }

    TcpSocket& socket_;
    const HttpTimeouts& timeouts_;
    const HttpStop& stop_;
    Clock::time_point window_start_;
    std::uint64_t window_bytes_ = 0;
};

}  // namespace

HttpTimeouts default_http_timeouts() {
    HttpTimeouts timeouts;
    const char* text = std::getenv("TAVRO_TEST_NET_LIMIT_MS");
    if (!text || !*text) return timeouts;
    char* end = nullptr;
    const long long limit = std::strtoll(text, &end, 10);
    if (*end != '\0' || limit <= 0) return timeouts;
    const milliseconds cap(limit);
    timeouts.read = std::min(timeouts.read, cap);
    timeouts.connect = std::min(timeouts.connect, cap);
    timeouts.stall_window = std::min(timeouts.stall_window, cap);
    return timeouts;
}

std::string http_request(const HttpUrl& url) {
    // The Host field carries the host alone, also for a port other than 80.
    // The User-Agent names the major and minor version only: "tavro-sim/1.2".
    return fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: tavro-sim/{}.{}\r\nAccept: */*\r\nConnection: close\r\n\r\n",
        url.path, url_host(url.host), kVersionMajor, kVersionMinor);
}

Result<void> http_get(const std::string& url, const BodySink& sink, HttpTimeouts timeouts, const HttpStop& stop) {
    TAVRO_TRY(auto parsed, parse_http_url(url));

    auto socket = TcpSocket::connect(parsed.host, parsed.port, timeouts.connect, stop);
    if (!socket) {
        if (stop && stop()) return fail(kHttpStopped);
        return fail(fmt::format(kConnectFailed, url_host(parsed.host), parsed.port, socket.error()));
    }
    // Reads wait through poll; the write time-out keeps a server that never reads from holding us.
    socket->set_timeouts(timeouts.read, timeouts.write);

    if (auto sent = socket->write_all(http_request(parsed)); !sent)
        return fail(fmt::format(kSendRequestFailed, sent.error()));

    SocketSource source(*socket, timeouts, stop);
    auto got = read_http_response(source, sink);
    // The reader wraps a stop in its own words; it is no failure of the server.
    if (!got && stop && stop()) return fail(kHttpStopped);
    return got;
}

}  // namespace tavro

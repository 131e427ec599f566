#include "core/upgrade/http_client.hpp"

#include <fmt/format.h>

#include "core/common/version.hpp"
#include "core/platform/socket.hpp"

namespace tavro {
namespace {

class SocketSource : public ByteSource {
public:
    explicit SocketSource(TcpSocket& socket) : socket_(socket) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override { return socket_.read(buffer, size); }

private:
    TcpSocket& socket_;
};

}  // namespace

std::string http_request(const HttpUrl& url) {
    // The Host field carries the host alone, also for a port other than 80.
    // The User-Agent names the major and minor version only: "tavro-sim/1.2".
    return fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: tavro-sim/{}.{}\r\nAccept: */*\r\nConnection: close\r\n\r\n",
        url.path, url.host, kVersionMajor, kVersionMinor);
}

Result<void> http_get(const std::string& url, const BodySink& sink, HttpTimeouts timeouts) {
    TAVRO_TRY(auto parsed, parse_http_url(url));

    auto socket = TcpSocket::connect(parsed.host, parsed.port);
    if (!socket) return fail(fmt::format("连接 {}:{} 失败: {}", parsed.host, parsed.port, socket.error()));
    // Without them a silent server would hold the download forever; a refusal changes nothing else.
    socket->set_timeouts(timeouts.read, timeouts.write);

    if (auto sent = socket->write_all(http_request(parsed)); !sent)
        return fail(fmt::format("发送请求失败: {}", sent.error()));

    SocketSource source(*socket);
    return read_http_response(source, sink);
}

}  // namespace tavro

/*
 * Turns an address text into an open link behind the one SerialLink interface. parse_link_address
 * sorts the text by its prefix into a LinkAddress, and open_serial_link switches on its kind to
 * open a serial port, a raw TCP connection or an RFC 2217 link. In the two links defined here a
 * read goes straight to the port or socket, while a write first takes the link's own mutex, so the
 * bytes of one write stay together when threads share the link.
 */
#include "core/monitor/serial_link.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "core/monitor/monitor_texts.hpp"
#include "core/platform/serial_port.hpp"
#include "core/platform/socket.hpp"

namespace tavro {
namespace {

class PortLink final : public SerialLink {
public:
    explicit PortLink(SerialPort port) : port_(std::move(port)) {}
    Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds wait) override {
        return port_.read(buffer, size, wait);
    }
    Result<void> write(std::string_view bytes) override {
        std::lock_guard guard(write_mutex_);
        return port_.write_all(bytes);
    }
    Result<void> set_dtr(bool asserted) override { return port_.set_dtr(asserted); }
    Result<void> set_rts(bool asserted) override { return port_.set_rts(asserted); }
    bool has_control_lines() const override { return true; }
    // The reader waits in slices of its own; closing the port under it would race.
    void shut() override {}

private:
    SerialPort port_;
    std::mutex write_mutex_;
};

// The connection carries bytes and nothing else: the line setters succeed without doing anything,
// so a caller that depends on DTR or RTS has to ask has_control_lines first.
class SocketLink final : public SerialLink {
public:
    explicit SocketLink(TcpSocket socket) : socket_(std::move(socket)) {}
    Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds wait) override {
        TAVRO_TRY(const bool readable, socket_.wait_readable(wait));
        if (!readable) return std::size_t{0};
        TAVRO_TRY(const std::size_t got, socket_.read(buffer, size));
        // A timeout has already been answered with 0 above, so 0 bytes here mean that the other
        // end closed; failing keeps the two apart for the caller.
        if (got == 0) return fail("connection closed");
        return got;
    }
    Result<void> write(std::string_view bytes) override {
        std::lock_guard guard(write_mutex_);
        return socket_.write_all(bytes);
    }
    Result<void> set_dtr(bool) override { return {}; }
    Result<void> set_rts(bool) override { return {}; }
    bool has_control_lines() const override { return false; }
    void shut() override { socket_.shutdown(); }

private:
    TcpSocket socket_;
    std::mutex write_mutex_;
};

}  // namespace

Result<LinkAddress> parse_link_address(std::string_view text) {
    LinkAddress address;
    std::string_view rest;
    if (text.starts_with("socket://")) {
        address.kind = LinkKind::Socket;
        rest = text.substr(9);
    } else if (text.starts_with("rfc2217://")) {
        address.kind = LinkKind::Rfc2217;
        rest = text.substr(10);
    } else {
        if (text.empty()) return fail(kMonitorNoPort);
        address.port = std::string(text);
        return address;
    }
    // pyserial's URLs may carry options after "?" ("?logging=debug"); none matters here.
    rest = rest.substr(0, rest.find('?'));
    // The last colon splits host from port, since an IPv6 host has colons of its own: "[::1]:4000"
    // gives "[::1]" and "4000", and the brackets then come off to leave "::1".
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return fail(fmt::format(kMonitorBadUrl, text));
    std::string_view host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string_view digits = rest.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The digits must be used up to the last one, so "80x" fails; 70000 fits the unsigned but is
    // refused here, which keeps the cast to 16 bits below lossless.
    if (host.empty() || digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        port == 0 || port > 65535)
        return fail(fmt::format(kMonitorBadUrl, text));
    address.port = std::string(host);
    address.tcp_port = static_cast<std::uint16_t>(port);
    return address;
}

// The baud rate goes to the serial port or the RFC 2217 link; a raw socket has no way to pass it
// on, so it is ignored there.
Result<std::unique_ptr<SerialLink>> open_serial_link(const LinkAddress& address, std::uint32_t baud) {
    switch (address.kind) {
        case LinkKind::SerialPort: {
            TAVRO_TRY(SerialPort port, SerialPort::open(address.port, baud));
            return std::unique_ptr<SerialLink>(new PortLink(std::move(port)));
        }
        case LinkKind::Socket: {
            TAVRO_TRY(TcpSocket socket,
                      TcpSocket::connect(address.port, address.tcp_port, std::chrono::seconds(5)));
            socket.set_no_delay();
            return std::unique_ptr<SerialLink>(new SocketLink(std::move(socket)));
        }
        case LinkKind::Rfc2217: return open_rfc2217_link(address.port, address.tcp_port, baud);
    }
    return fail(kMonitorNoPort);
}

}  // namespace tavro

#pragma once
// Where the monitor reads the device: a serial port of this machine ("/dev/ttyUSB0", "COM3"), a
// raw TCP link ("socket://HOST:PORT") or an RFC 2217 port server ("rfc2217://HOST:PORT"), which
// also carries DTR, RTS and the baud rate. One interface for all three.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

class SerialLink {
public:
    virtual ~SerialLink() = default;
    // The device's bytes, waiting at most `wait` for the first; 0 when none came. Fails when the
    // link is gone (port unplugged, connection closed).
    virtual Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds wait) = 0;
    // Safe to call from another thread than the reader's.
    virtual Result<void> write(std::string_view bytes) = 0;
    // true asserts the line; on a raw socket the lines do not exist and this does nothing.
    virtual Result<void> set_dtr(bool asserted) = 0;
    virtual Result<void> set_rts(bool asserted) = 0;
    virtual bool has_control_lines() const = 0;
    // Wakes a read blocked on another thread; the link is unusable afterwards.
    virtual void shut() = 0;
};

enum class LinkKind { SerialPort, Socket, Rfc2217 };

struct LinkAddress {
    LinkKind kind = LinkKind::SerialPort;
    std::string port;  // the serial port's name, or the host for the TCP links
    std::uint16_t tcp_port = 0;
};

// "socket://127.0.0.1:5555", "rfc2217://[::1]:4000", anything else a serial port's name.
Result<LinkAddress> parse_link_address(std::string_view text);

Result<std::unique_ptr<SerialLink>> open_serial_link(const LinkAddress& address, std::uint32_t baud);

// Each RFC 2217 link (rfc2217_link.cpp).
Result<std::unique_ptr<SerialLink>> open_rfc2217_link(const std::string& host, std::uint16_t port,
                                                      std::uint32_t baud);

}  // namespace tavro

#pragma once
// A blocking TCP client socket and a listening socket: socket_posix.cpp, or socket_win32.cpp on
// Winsock 2.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

// What connect() fails with when its StopCheck ended the wait.
inline constexpr const char* kStoppedText = "stopped";
// What a wait that ran out of time fails with, the same words on every system.
inline constexpr const char* kTimedOutText = "Connection timed out";

// The numeric addresses a host name or address literal resolves to ("localhost": "::1",
// "127.0.0.1"), in the resolver's order; fails with the resolver's text.
Result<std::vector<std::string>> host_addresses(const std::string& host);

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Asked every few hundred milliseconds while waiting; true ends the wait at once.
    using StopCheck = std::function<bool()>;

    // Resolves the host (name or address literal, an IPv6 one without brackets) and tries every
    // address in the resolver's order until one connects, each attempt for at most `timeout`.
    // Fails with the system's text for the last attempt ("Connection timed out" when the time
    // ran out) or kStoppedText when `stop` said so (a caller that needs to know asks `stop`, not
    // the text).
    static Result<TcpSocket> connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                     const StopCheck& stop = {});

    // Returns false when the system refused one of them.
    bool set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);

    // Up to `size` bytes; 0 means the peer closed the connection. A time-out
    // fails like any other read error.
    Result<std::size_t> read(char* buffer, std::size_t size);

    // Repeats partial writes until everything is sent.
    Result<void> write_all(std::string_view bytes);

    // True when a read would not block (bytes waiting, or the peer closed) within `wait`.
    Result<bool> wait_readable(std::chrono::milliseconds wait);

    // Sends small writes at once instead of gathering them (a request/answer protocol would
    // otherwise wait for the peer's delayed acknowledgement on every answer).
    bool set_no_delay();

    // Ends both directions without closing: a read blocked on another thread returns at once.
    void shutdown();

    void close();
    bool is_open() const { return fd_ != kNoSocket; }

private:
    friend class TcpListener;
#ifdef _WIN32
    using Native = std::uintptr_t;                   // SOCKET
    static constexpr Native kNoSocket = ~Native(0);  // INVALID_SOCKET
#else
    using Native = int;
    static constexpr Native kNoSocket = -1;
#endif
    explicit TcpSocket(Native fd) : fd_(fd) {}
    Native fd_ = kNoSocket;
};

// A listening TCP socket that hands out one connection at a time.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds to the host's first address (an address literal or a name) and the port; port 0
    // takes any free one, which port() then tells.
    static Result<TcpListener> listen(const std::string& host, std::uint16_t port);

    std::uint16_t port() const { return port_; }

    // The next client, or nothing when none came within `wait`.
    Result<std::optional<TcpSocket>> accept(std::chrono::milliseconds wait);

    void close();

private:
    TcpSocket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace tavro

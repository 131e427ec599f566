#pragma once
// A blocking TCP client socket: socket_posix.cpp, or socket_win32.cpp on Winsock 2.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

// What connect() fails with when its StopCheck ended the wait.
inline constexpr const char* kStoppedText = "stopped";
// What a wait that ran out of time fails with, the same words on every system.
inline constexpr const char* kTimedOutText = "Connection timed out";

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
    // ran out) or kStoppedText when `stop` said so.
    static Result<TcpSocket> connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                                     const StopCheck& stop = {});

    // Waits at most `span` for bytes (or the peer's close) to be readable: true when they are.
    Result<bool> wait_readable(std::chrono::milliseconds span);

    // Returns false when the system refused one of them.
    bool set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);

    // Up to `size` bytes; 0 means the peer closed the connection. A time-out
    // fails like any other read error.
    Result<std::size_t> read(char* buffer, std::size_t size);

    // Repeats partial writes until everything is sent.
    Result<void> write_all(std::string_view bytes);

    void close();
    bool is_open() const { return fd_ != kNoSocket; }

private:
#ifdef _WIN32
    using Native = std::uintptr_t;  // SOCKET
    static constexpr Native kNoSocket = ~Native(0);  // INVALID_SOCKET
#else
    using Native = int;
    static constexpr Native kNoSocket = -1;
#endif
    explicit TcpSocket(Native fd) : fd_(fd) {}
    Native fd_ = kNoSocket;
};

}  // namespace tavro

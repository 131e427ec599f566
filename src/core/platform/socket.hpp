#pragma once
// A blocking TCP client socket. The POSIX build lives in socket.cpp; a Windows
// build swaps that file for one on Winsock with the same interface.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves the host (name or address literal) and tries every address in the
    // resolver's order until one connects. Fails with the system's text for the
    // last attempt. The connection attempt has no time-out of its own.
    static Result<TcpSocket> connect(const std::string& host, std::uint16_t port);

    // Returns false when the system refused one of them.
    bool set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);

    // Up to `size` bytes; 0 means the peer closed the connection. A time-out
    // fails like any other read error.
    Result<std::size_t> read(char* buffer, std::size_t size);

    // Repeats partial writes until everything is sent.
    Result<void> write_all(std::string_view bytes);

    void close();
    bool is_open() const { return fd_ >= 0; }

private:
    explicit TcpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tavro

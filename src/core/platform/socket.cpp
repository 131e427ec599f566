// What owning a socket means, the same on every system; the system calls are in the _posix and
// _win32 files.
#include "core/platform/socket.hpp"

#include <utility>

namespace tavro {

TcpSocket::~TcpSocket() { close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, kNoSocket)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, kNoSocket);
    }
    return *this;
}

TcpListener::~TcpListener() { close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept
    : socket_(std::move(other.socket_)), port_(std::exchange(other.port_, 0)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        socket_ = std::move(other.socket_);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

void TcpListener::close() {
    socket_.close();
    port_ = 0;
}

}  // namespace tavro

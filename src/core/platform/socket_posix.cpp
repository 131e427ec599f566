/*
 * Opens, uses and closes TCP sockets through the POSIX calls and resolves host names for them.
 * Connecting and listening both give first_that_works a lambda that opens and tries one address; a
 * lambda that fails closes its own descriptor before the next address has its turn. A connection
 * attempt runs in non-blocking mode so that it can be timed and stopped, then the socket returns
 * to the blocking mode on which the read and write timeouts rely. Accepting waits for the
 * listening socket to turn readable and then takes one connection.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/platform/socket_addresses.hpp"

namespace tavro {
namespace {

// Connections the system holds until they are accepted: a browser opens several at once.
constexpr int kListenBacklog = 64;

// A read or write that ran into SO_RCVTIMEO / SO_SNDTIMEO reports EAGAIN,
// whose text ("Resource temporarily unavailable") would puzzle a user.
std::string socket_error_text(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) error = ETIMEDOUT;
    return std::strerror(error);
}

timeval to_timeval(std::chrono::milliseconds span) {
    timeval out{};
    // tv_usec must stay below one million, so whole seconds are split off: 1500 ms becomes 1 s and
    // 500000 us.
    out.tv_sec = static_cast<time_t>(span.count() / 1000);
    out.tv_usec = static_cast<suseconds_t>((span.count() % 1000) * 1000);
    return out;
}

// getaddrinfo's own codes, or the system's error behind EAI_SYSTEM.
std::string lookup_error_text(int code) { return code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code); }

// The longest wait between two questions to `stop`: with 250 ms left, the waits are about 100, 100
// and 50 ms.
constexpr std::chrono::milliseconds kStopSlice{100};

// Polls one socket for `events` for at most `span`: 1 ready, 0 not yet, -1 failed (errno set).
int poll_one(int fd, short events, std::chrono::milliseconds span) {
    pollfd entry{fd, events, 0};
    for (;;) {
        // poll takes a negative time as "wait without end", hence the floor of zero.
        int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, span.count())));
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

// One connection attempt without blocking past `timeout`, asking `stop` between short waits.
Result<void> connect_within(int fd, const addrinfo& address, std::chrono::milliseconds timeout,
                            const TcpSocket::StopCheck& stop) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(std::strerror(errno));
    int result = ::connect(fd, address.ai_addr, address.ai_addrlen);
    // EINPROGRESS is the normal start of a non-blocking attempt, and one interrupted by a signal
    // carries on in the background too, so both are waited for below.
    if (result != 0 && errno != EINPROGRESS && errno != EINTR) return fail(std::strerror(errno));
    if (result != 0) {
        // The deadline belongs to this one address: with a timeout of 2 s, a host with three
        // silent addresses can take about 6 s.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (stop && stop()) return fail(kStoppedText);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(kTimedOutText);
            int ready = poll_one(fd, POLLOUT, std::min(left, kStopSlice));
            if (ready < 0) return fail(std::strerror(errno));
            if (ready > 0) break;
        }
        // Writable only means that the attempt has ended, as poll also wakes up for an error.
        // SO_ERROR tells how it ended, with 0 for connected.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(std::strerror(errno));
        if (error != 0) return fail(std::strerror(error));
    }
    // Back to the flags found at the start; left non-blocking, a read without waiting data would
    // fail at once with EAGAIN and be told as a timeout.
    if (::fcntl(fd, F_SETFL, flags) != 0) return fail(std::strerror(errno));
    return {};
}

// Not inherited: no child process may keep a connection of ours open.
Result<int> open_socket(const addrinfo& address) {
    // Setting the flag in the same call leaves no gap in which another thread could start a child
    // that inherits the descriptor.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return fail(std::strerror(errno));
    return fd;
}

}  // namespace

Result<std::vector<std::string>> host_addresses(const std::string& host) {
    return socket_addresses::numeric_addresses(host, lookup_error_text);
}

Result<TcpSocket> TcpSocket::connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds timeout, const StopCheck& stop) {
    TAVRO_TRY(const int fd, socket_addresses::first_that_works(
                                host, port, socket_addresses::Use::Connect, lookup_error_text,
                                [&](const addrinfo& address) -> Result<int> {
                                    TAVRO_TRY(const int fd, open_socket(address));
                                    auto connected = connect_within(fd, address, timeout, stop);
                                    // Until it is returned the descriptor belongs to this lambda,
                                    // so a failed attempt must close it here or it would leak.
                                    if (!connected) {
                                        ::close(fd);
                                        return fail(std::move(connected).error());
                                    }
                                    return fd;
                                },
                                stop));
    return TcpSocket(fd);
}

bool TcpSocket::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    timeval read_span = to_timeval(read);
    timeval write_span = to_timeval(write);
    bool ok = setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &read_span, sizeof read_span) == 0;
    // `ok` comes last so that the write timeout is set even when the read timeout failed.
    ok = setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &write_span, sizeof write_span) == 0 && ok;
    return ok;
}

Result<std::size_t> TcpSocket::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::recv(fd_, buffer, size, 0);
        // With a non-zero `size`, 0 bytes means that the peer has ended its side; it is a success
        // here, and the caller must treat it as the end of the stream.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(socket_error_text(errno));
    }
}

Result<void> TcpSocket::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that closed early must give an error, not kill the process.
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return fail(socket_error_text(errno));
        }
        // send may take only part of the bytes: if 4 of 10 went out, the next round sends the
        // remaining 6. After a failure the caller can't tell how many were sent.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<bool> TcpSocket::wait_readable(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    for (;;) {
        int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
        // Also true when the peer has closed or the connection broke, since poll reports those
        // too; the following read tells which.
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return fail(socket_error_text(errno));
    }
}

// Turns Nagle's algorithm off, so small writes go out without waiting for earlier data to be
// acknowledged.
bool TcpSocket::set_no_delay() {
    int on = 1;
    return setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void TcpSocket::shutdown() {
    // Ends both directions but keeps the descriptor, so its number can't be reused before close()
    // runs.
    if (fd_ != kNoSocket) ::shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::close() {
    // The field is cleared as the descriptor is taken out, so a second close() does nothing
    // instead of closing a number the system may have given out again.
    if (fd_ != kNoSocket) ::close(std::exchange(fd_, kNoSocket));
}

Result<TcpListener> TcpListener::listen(const std::string& host, std::uint16_t port) {
    sockaddr_storage bound{};
    TAVRO_TRY(const int fd, socket_addresses::first_that_works(
                                host, port, socket_addresses::Use::Listen, lookup_error_text,
                                [&](const addrinfo& address) -> Result<int> {
                                    TAVRO_TRY(const int fd, open_socket(address));
                                    int on = 1;
                                    // Lets a restarted program bind the port while old connections
                                    // on it still linger in TIME_WAIT.
                                    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                                    socklen_t bound_size = sizeof bound;
                                    if (::bind(fd, address.ai_addr, address.ai_addrlen) != 0 ||
                                        ::listen(fd, kListenBacklog) != 0 ||
                                        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
                                        // The text is taken before close, which may overwrite
                                        // errno.
                                        std::string text = std::strerror(errno);
                                        ::close(fd);
                                        return fail(text);
                                    }
                                    return fd;
                                }));
    TcpListener listener;
    listener.socket_ = TcpSocket(fd);
    // Read back from the system through getsockname because `port` may be 0, which lets the system
    // choose a free one.
    listener.port_ = socket_addresses::port_of(bound);
    return listener;
}

Result<std::optional<TcpSocket>> TcpListener::accept(std::chrono::milliseconds wait) {
    TAVRO_TRY(auto ready, socket_.wait_readable(wait));
    if (!ready) return std::optional<TcpSocket>{};
    for (;;) {
        // The accepted descriptor doesn't take over the listener's close-on-exec flag, so it is
        // asked for again.
        int fd = ::accept4(socket_.fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return std::optional<TcpSocket>(TcpSocket(fd));
        // A client that gave up between poll and accept is no error of ours.
        if (errno == EINTR) continue;
        // An empty optional means "no connection this time", the same answer as when the wait ran
        // out, so the caller can simply ask again.
        if (errno == EAGAIN || errno == ECONNABORTED) return std::optional<TcpSocket>{};
        return fail(socket_error_text(errno));
    }
}

}  // namespace tavro

/*
 * Opens, uses and closes TCP sockets through Winsock and resolves host names for them. The entry
 * points that may come first, namely looking up, connecting and listening, make sure that Winsock
 * is running; the other methods work on a socket that one of these has made. Connecting and
 * listening pass first_that_works a lambda for one address, which closes its socket again on
 * failure. A connection attempt is made in non-blocking mode, in short waits between which it can
 * be stopped, and the socket is blocking again afterwards. Error numbers become text before they
 * leave in a Result.
 */
#include <algorithm>
#include <climits>
#include <utility>

#include "core/platform/platform_texts.hpp"
#include "core/platform/socket_addresses.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

// Connections the system holds until they are accepted: a browser opens several at once.
constexpr int kListenBacklog = 64;

// Winsock's errors in the words of the Linux build, so a user reads the same message on both.
std::string socket_error_text(int error) {
    // Also serves as the lookup error text, because getaddrinfo on Windows returns Winsock error
    // numbers; that is why the name resolution codes stand among the socket ones.
    switch (error) {
        case WSAETIMEDOUT: return "Connection timed out";
        case WSAECONNREFUSED: return "Connection refused";
        case WSAECONNRESET: return "Connection reset by peer";
        case WSAECONNABORTED: return "Software caused connection abort";
        case WSAENETUNREACH: return "Network is unreachable";
        case WSAEHOSTUNREACH: return "No route to host";
        case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA: return "Name or service not known";
        case WSATRY_AGAIN: return "Temporary failure in name resolution";
        default: return windows_error_text(static_cast<DWORD>(error));
    }
}

// Winsock is started once, on first use, and stays up until the process ends.
bool winsock_started() {
    // A static local is initialised once even when several threads arrive together. A failed start
    // is remembered as well: later calls return false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The longest wait between two questions to `stop`; it bounds how late a stop request is noticed
// during a connection attempt.
constexpr std::chrono::milliseconds kStopSlice{100};

// Waits at most `span` for one socket: readable (`write` false) or writable (`write` true; a
// failed connection attempt shows in the exception set). 1 ready, 0 not yet, SOCKET_ERROR failed.
// select rather than WSAPoll: WSAPoll does not report a refused connection on many Windows versions.
int wait_one(SOCKET fd, bool write, std::chrono::milliseconds span) {
    // select overwrites the sets with its answer, so they are built afresh on each call.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(fd, &ready);
    FD_SET(fd, &failed);
    const long long ms = std::max<long long>(0, span.count());
    // tv_usec holds only the part below a second: 1500 ms becomes 1 s and 500000 us.
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    // Winsock ignores the first argument. The result counts sockets over all sets, so a failed
    // attempt gives a positive number too and the caller has to ask for the outcome.
    return ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
}

// One connection attempt without blocking past `timeout`, asking `stop` between short waits.
Result<void> connect_within(SOCKET fd, const addrinfo& address, std::chrono::milliseconds timeout,
                            const TcpSocket::StopCheck& stop) {
    u_long on = 1;
    if (ioctlsocket(fd, FIONBIO, &on) != 0) return fail(socket_error_text(WSAGetLastError()));
    if (::connect(fd, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        const int error = WSAGetLastError();
        // WSAEWOULDBLOCK says that the attempt has started and is still under way; any other error
        // is final for this address.
        if (error != WSAEWOULDBLOCK) return fail(socket_error_text(error));
        // Counted anew for each address, so a host with several silent addresses can take a
        // multiple of `timeout`.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (stop && stop()) return fail(kStoppedText);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail(kTimedOutText);
            // The smaller of the two keeps the last wait from running past the deadline: with 30
            // ms left it waits 30, not 100.
            const int ready = wait_one(fd, true, std::min(left, kStopSlice));
            if (ready == SOCKET_ERROR) return fail(socket_error_text(WSAGetLastError()));
            if (ready > 0) break;
        }
        // The wait ends for success and failure alike; SO_ERROR holds the reason for a failure, or
        // 0 once connected.
        int failure = 0;
        int length = sizeof failure;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) != 0)
            return fail(socket_error_text(WSAGetLastError()));
        if (failure != 0) return fail(socket_error_text(failure));
    }
    // The later recv and send calls expect a blocking socket; without this step they would fail
    // with WSAEWOULDBLOCK instead of waiting.
    u_long off = 0;
    if (ioctlsocket(fd, FIONBIO, &off) != 0) return fail(socket_error_text(WSAGetLastError()));
    return {};
}

// Not inherited: no child process may keep a connection of ours open.
Result<SOCKET> open_socket(const addrinfo& address) {
    // WSASocketW is used because plain socket() has no way to ask for a handle that isn't
    // inherited; the overlapped flag is what socket() sets by itself.
    const SOCKET fd = WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) return fail(socket_error_text(WSAGetLastError()));
    return fd;
}

}  // namespace

Result<std::vector<std::string>> host_addresses(const std::string& host) {
    // getaddrinfo fails until Winsock has been started, so this check has to come before the
    // lookup.
    if (!winsock_started()) return fail(kWinsockMissing);
    return socket_addresses::numeric_addresses(host, socket_error_text);
}

Result<TcpSocket> TcpSocket::connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds timeout, const StopCheck& stop) {
    if (!winsock_started()) return fail(kWinsockMissing);
    TAVRO_TRY(const SOCKET fd, socket_addresses::first_that_works(
                                   host, port, socket_addresses::Use::Connect, socket_error_text,
                                   [&](const addrinfo& address) -> Result<SOCKET> {
                                       TAVRO_TRY(const SOCKET fd, open_socket(address));
                                       auto connected = connect_within(fd, address, timeout, stop);
                                       // The socket is still owned by this lambda, so it is closed
                                       // here before the next address is tried.
                                       if (!connected) {
                                           ::closesocket(fd);
                                           return fail(std::move(connected).error());
                                       }
                                       return fd;
                                   },
                                   stop));
    return TcpSocket(static_cast<Native>(fd));
}

bool TcpSocket::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
    const auto to_dword = [](std::chrono::milliseconds span) {
        // Winsock takes these timeouts as a DWORD of milliseconds, not as a timeval; the cap keeps
        // a very long span from wrapping round to a short one.
        return static_cast<DWORD>(std::min<long long>(span.count(), MAXDWORD));
    };
    const DWORD read_span = to_dword(read);
    const DWORD write_span = to_dword(write);
    const SOCKET fd = static_cast<SOCKET>(fd_);
    bool ok =
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&read_span), sizeof read_span) == 0;
    // The call stands before `ok` so that it is made even if the read timeout could not be set.
    ok = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&write_span), sizeof write_span) ==
             0 &&
         ok;
    return ok;
}

Result<std::size_t> TcpSocket::read(char* buffer, std::size_t size) {
    // recv takes an int length. Capping a larger `size` does no harm, since a read may return
    // fewer bytes than asked for anyway.
    const int got =
        ::recv(static_cast<SOCKET>(fd_), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (got == SOCKET_ERROR) return fail(socket_error_text(WSAGetLastError()));
    // 0 for a non-zero `size` means that the peer has finished sending; that is a success, not an
    // error.
    return static_cast<std::size_t>(got);
}

Result<void> TcpSocket::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // The length is an int here too, so a view of 3 GiB needs at least two rounds; the loop
        // also covers a send that took only part.
        const int sent = ::send(static_cast<SOCKET>(fd_), bytes.data(),
                                static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
        if (sent == SOCKET_ERROR) return fail(socket_error_text(WSAGetLastError()));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<bool> TcpSocket::wait_readable(std::chrono::milliseconds wait) {
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(fd_);
    // On a listening socket this event means that a connection is waiting, which is how accept()
    // uses this method.
    entry.events = POLLRDNORM;
    const int ready = ::WSAPoll(&entry, 1, static_cast<INT>(wait.count()));
    if (ready == SOCKET_ERROR) return fail(socket_error_text(WSAGetLastError()));
    // A hang-up or an error on the socket counts as ready as well, and the next call on it reports
    // what happened.
    return ready > 0;
}

// Turns Nagle's algorithm off, so a small write isn't held back until earlier data is
// acknowledged.
bool TcpSocket::set_no_delay() {
    BOOL on = TRUE;
    return setsockopt(static_cast<SOCKET>(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

void TcpSocket::shutdown() {
    // The handle stays valid and still has to be given back by close().
    if (fd_ != kNoSocket) ::shutdown(static_cast<SOCKET>(fd_), SD_BOTH);
}

void TcpSocket::close() {
    // The exchange empties the field first, so closing twice is harmless and never hits a handle
    // that has since been reused.
    if (fd_ != kNoSocket) ::closesocket(static_cast<SOCKET>(std::exchange(fd_, kNoSocket)));
}

Result<TcpListener> TcpListener::listen(const std::string& host, std::uint16_t port) {
    if (!winsock_started()) return fail(kWinsockMissing);
    // Filled by the lambda through its reference capture, and read only after an address has
    // worked.
    sockaddr_storage bound{};
    TAVRO_TRY(const SOCKET fd,
              socket_addresses::first_that_works(
                  host, port, socket_addresses::Use::Listen, socket_error_text,
                  [&](const addrinfo& address) -> Result<SOCKET> {
                      TAVRO_TRY(const SOCKET fd, open_socket(address));
                      // Nobody else may take over the port while it is ours.
                      BOOL on = TRUE;
                      // Needed on Windows because another socket could otherwise bind the same
                      // port by setting SO_REUSEADDR.
                      setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                                 sizeof on);
                      int bound_size = sizeof bound;
                      if (::bind(fd, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 ||
                          ::listen(fd, kListenBacklog) != 0 ||
                          getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
                          // Fetched before closesocket, which may replace the thread's last error.
                          std::string text = socket_error_text(WSAGetLastError());
                          ::closesocket(fd);
                          return fail(text);
                      }
                      return fd;
                  }));
    TcpListener listener;
    listener.socket_ = TcpSocket(static_cast<TcpSocket::Native>(fd));
    // The port really bound: for a `port` of 0 the system has picked one, which only getsockname
    // can tell.
    listener.port_ = socket_addresses::port_of(bound);
    return listener;
}

Result<std::optional<TcpSocket>> TcpListener::accept(std::chrono::milliseconds wait) {
    TAVRO_TRY(auto ready, socket_.wait_readable(wait));
    // Nothing arrived within `wait`; this is an empty success, apart from a failure of the wait
    // itself.
    if (!ready) return std::optional<TcpSocket>{};
    SOCKET fd = ::accept(static_cast<SOCKET>(socket_.fd_), nullptr, nullptr);
    if (fd == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        // The client may have gone between the wait and this call. That is answered like a wait
        // that ran out, so one vanished client doesn't look like a broken listener.
        if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return std::optional<TcpSocket>{};
        return fail(socket_error_text(error));
    }
    return std::optional<TcpSocket>(TcpSocket(static_cast<TcpSocket::Native>(fd)));
}

}  // namespace tavro

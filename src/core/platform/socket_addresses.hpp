#pragma once
// The address lookup and the try-every-address loop that the POSIX and the Winsock sockets share
// (included by socket_posix.cpp and socket_win32.cpp only): both systems resolve and walk the
// same addrinfo list; they differ in how a socket is opened, tried and closed, and how an error
// reads.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/platform_texts.hpp"
#include "core/platform/socket.hpp"

namespace tavro::socket_addresses {

// Whether the addresses are for connecting to or for listening on.
enum class Use { Connect, Listen };

// Resolves `host` (a name or an address literal) and hands each address, in the resolver's order,
// to `attempt`, which returns a Result holding the socket it opened (and closed again when it
// failed). The first attempt that works wins; once `stop` says so, no further address is tried.
// Fails with `lookup_error(code)` when the lookup fails, else with the last attempt's failure.
template <class Attempt, class LookupError>
auto first_that_works(const std::string& host, std::uint16_t port, Use use, LookupError lookup_error,
                      Attempt attempt, const TcpSocket::StopCheck& stop = {})
    -> decltype(attempt(std::declval<const addrinfo&>())) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (use == Use::Listen) hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
        return fail(lookup_error(code));
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, [](addrinfo* list) { freeaddrinfo(list); });

    std::string last_error = kNoAddress;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        auto opened = attempt(*address);
        if (opened) return opened;
        last_error = std::move(opened).error();
        if (stop && stop()) break;
    }
    return fail(last_error);
}

// The port a bound socket's address names, IPv4 or IPv6.
inline std::uint16_t port_of(const sockaddr_storage& bound) {
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// The numeric addresses `host` resolves to, in the resolver's order, each once.
template <class LookupError>
Result<std::vector<std::string>> numeric_addresses(const std::string& host, LookupError lookup_error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (int code = getaddrinfo(host.c_str(), nullptr, &hints, &found); code != 0) return fail(lookup_error(code));
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, [](addrinfo* list) { freeaddrinfo(list); });
    std::vector<std::string> out;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(address->ai_addr, static_cast<socklen_t>(address->ai_addrlen), text, sizeof text, nullptr,
                        0, NI_NUMERICHOST) != 0)
            continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    if (out.empty()) return fail(kNoAddress);
    return out;
}

}  // namespace tavro::socket_addresses

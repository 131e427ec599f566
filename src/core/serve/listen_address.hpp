#pragma once
// The address the page server listens on, as given on the command line: "127.0.0.1:8080",
// "[::1]:0".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

inline constexpr const char* kDefaultListenHost = "127.0.0.1";

struct ListenAddress {
    std::string host = kDefaultListenHost;  // a numeric address, IPv6 without brackets
    std::uint16_t port = 0;                 // 0: any free port
};

// Reads "ADDRESS:PORT" with a numeric IPv4 address or a bracketed IPv6 one. Names are refused:
// what the server listens on and what the browser's Host names must be the same text.
Result<ListenAddress> parse_listen_address(std::string_view text);

// 127.0.0.0/8 and ::1.
bool is_loopback_address(std::string_view host);

// "HOST:PORT" as a browser writes it in Host and Origin ("[::1]:8080" for IPv6).
std::string url_authority(std::string_view host, std::uint16_t port);

// What Host may name for a server listening on `host` and `port`: the address itself first, and
// for a wildcard address (0.0.0.0, ::) also the loopback names a browser on this machine uses
// for it (127.0.0.1, [::1], localhost), which no other site's name can be made to be.
std::vector<std::string> page_authorities(std::string_view host, std::uint16_t port);

}  // namespace tavro

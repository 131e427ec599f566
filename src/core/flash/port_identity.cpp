#include "core/flash/port_identity.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/common/path_text.hpp"
#include "core/common/text.hpp"
#include "core/platform/socket.hpp"

namespace tavro {
namespace {

// "HOST:PORT" of a socket:// or rfc2217:// URL (pyserial's forms), without its query; nothing when
// the text is no such URL.
struct NetworkPort {
    std::string host;
    unsigned port = 0;
};

std::optional<NetworkPort> network_port(std::string_view text) {
    const std::string lower = ascii_lower(text);
    std::string_view rest;
    for (std::string_view scheme : {"socket://", "rfc2217://"})
        if (std::string_view(lower).starts_with(scheme)) rest = text.substr(scheme.size());
    if (rest.empty()) return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    const std::string_view digits = rest.substr(colon + 1);
    NetworkPort out;
    auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out.port);
    if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() || out.port > 65535)
        return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::nullopt;
    out.host = ascii_lower(host);
    return out;
}

}  // namespace

std::vector<std::string> port_identities(const std::string& port) {
    const std::string name(trim_space(port));
    if (auto network = network_port(name)) {
        const std::string port_number = std::to_string(network->port);
        std::vector<std::string> out;
        if (auto addresses = host_addresses(network->host))
            for (const std::string& address : *addresses) out.push_back("tcp " + address + " " + port_number);
        if (out.empty()) out.push_back("tcp " + network->host + " " + port_number);
        return out;
    }
    if (name.find("://") != std::string::npos) return {name};
#ifdef _WIN32
    // "\\.\COM10" is how a COM port above 9 must be opened; the name is the same device.
    std::string device = ascii_lower(name);
    if (device.starts_with("\\\\.\\")) device.erase(0, 4);
    return {device};
#else
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path_from_utf8(name), error);
    if (error) return {name};
    return {path_text(real)};
#endif
}

bool same_device(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& key) { return std::find(b.begin(), b.end(), key) != b.end(); });
}

}  // namespace tavro

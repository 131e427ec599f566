/*
 * Decides from the request head alone whether a request may be served, testing Host, then Origin,
 * then the secret; the first mismatch supplies the refusal text.
 */
#include "core/serve/page_access.hpp"

#include <algorithm>

#include "core/webview/bridge_protocol.hpp"

namespace tavro {

std::optional<std::string> access_refusal(const HttpRequest& request, std::span<const std::string> authorities,
                                          std::string_view token, bool needs_token) {
    auto host = request.field("host");
    // `authorities` must not be empty, because the refusal quotes its first entry.
    if (!host || std::find(authorities.begin(), authorities.end(), *host) == authorities.end())
        return "wrong Host: this server answers only to " + authorities.front();
    // A missing Origin passes, since browsers leave it out of plain page loads.
    if (auto origin = request.field("origin"); origin && *origin != "http://" + std::string(*host))
        return std::string("wrong Origin: only the simulator's own page may call it");
    if (needs_token) {
        auto offered = request.field(kPageTokenField);
        if (!offered || !bridge_token_matches(*offered, token)) return std::string(kBridgeRefused);
    }
    return std::nullopt;
}

}  // namespace tavro

#pragma once
// Who may talk to the page server. Any program on this machine, and any web page the user's
// browser shows, can send it requests; only the page it served holds the secret. The Host rule
// keeps out pages of other sites whose names were made to point at 127.0.0.1 (DNS rebinding),
// the Origin rule pages of other origins, and the secret everything else.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/serve/http_request.hpp"

namespace tavro {

// The header field that carries the secret (the page sends "X-Tavro-Token").
inline constexpr const char* kPageTokenField = "x-tavro-token";

// Why a request is refused, for the answer's body; nothing when it may be served. Host must say one
// of `authorities` ("127.0.0.1:8080"; the first is the page's own), an Origin must be that same
// authority's; `token` is checked only when `needs_token`.
std::optional<std::string> access_refusal(const HttpRequest& request, std::span<const std::string> authorities,
                                          std::string_view token, bool needs_token);

}  // namespace tavro

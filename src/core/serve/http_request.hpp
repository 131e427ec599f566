#pragma once
// One HTTP/1.1 request as the page server reads it: the head (request line and header fields),
// bounded, then a body of exactly Content-Length bytes. Browsers send nothing else to it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

// The head with its blank line; the largest field browsers send (cookies aside) is well under 8 KiB.
inline constexpr std::size_t kMaxRequestHeadBytes = 16 * 1024;
// Why a head over that size is refused (and the 431 answer's body).
inline constexpr const char* kRequestHeadTooLarge = "request head too large";
inline constexpr std::size_t kMaxRequestFields = 64;

struct HttpRequest {
    std::string method;
    std::string target;  // the request target as sent ("/invoke", "/assets/main.js?v=1")
    bool keep_alive = true;
    std::vector<std::pair<std::string, std::string>> fields;  // names lower-cased, values trimmed
    std::size_t content_length = 0;

    // The value of a field; nothing when it is absent.
    std::optional<std::string_view> field(std::string_view lower_name) const;
    // The target without its query.
    std::string_view path() const;
};

// Where the head ends in the bytes read so far (the offset just past its blank line), if it does.
std::optional<std::size_t> request_head_end(std::string_view bytes);

// Reads a head (up to and including its blank line). Fails, with the reason for the log, on
// anything but "METHOD TARGET HTTP/1.x" followed by "name: value" fields, on a field given twice
// that must be single (Host, Origin, Content-Length, the page's secret), on a body framed any way
// but Content-Length, and past the limits above.
Result<HttpRequest> parse_request_head(std::string_view head);

}  // namespace tavro

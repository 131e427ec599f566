// Arbitrary text as an upgrade URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/upgrade/http_url.hpp"

// Parses the input as a URL and aborts if an accepted one lacks a host; rejected text passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = tavro::parse_http_url(text);
    if (url && url->host.empty()) std::abort();
    // An empty path is accepted; testing it first keeps front() defined.
    if (url && !url->path.empty() && url->path.front() != '/') std::abort();
    return 0;
}

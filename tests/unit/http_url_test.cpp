// URL parsing of the upgrade client: what becomes host, port and path, and the three refusals.
#include "core/upgrade/http_url.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// One row of the table, in plain literals. Its last three fields are turned into an HttpUrl below,
// so the whole result is compared at once.
struct Parsed {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
};

// The host runs up to the first slash, which is why "?x=1" stays in it when there is no path. The
// port follows the last colon before that slash, so "a:b:81" gives host "a:b", and a colon in the
// path changes nothing. Without a port it is 80, and without a path "/". One plus sign and port 0
// are accepted.
TEST(HttpUrl, SplitsHostPortAndPath) {
    const Parsed cases[] = {
        {"http://host", "host", 80, "/"},
        {"http://host:8080/a/b?x=1#y", "host", 8080, "/a/b?x=1#y"},
        {"http://host?x=1", "host?x=1", 80, "/"},
        {"http://a:b:81/f", "a:b", 81, "/f"},
        {"http://host/p:q", "host", 80, "/p:q"},
        {"http://host:+81/", "host", 81, "/"},
        {"http://host:0/", "host", 0, "/"},
        {"http://host:65535/", "host", 65535, "/"},
        {"http://127.0.0.1/tavro/firmware.json", "127.0.0.1", 80, "/tavro/firmware.json"},
        {"http://user@[::1]:81//x", "user@[::1]", 81, "//x"},
        {"http://[::1]:8080/tavro/firmware.json", "::1", 8080, "/tavro/firmware.json"},
        {"http://[::1]/", "::1", 80, "/"},
        {"http://[::ffff:127.0.0.1]", "::ffff:127.0.0.1", 80, "/"},
    };
    for (const auto& c : cases) {
        // Brackets come off only when the host starts with one: "[::1]" becomes "::1", while
        // "user@[::1]" is kept as written.
        auto url = parse_http_url(c.url);
        ASSERT_TRUE(url) << c.url << ": " << url.error();
        EXPECT_EQ(*url, (HttpUrl{c.host, c.port, c.path})) << c.url;
    }
}

// The rows also fix which refusal wins. A leading space is reported as a wrong scheme, "8 0" as a
// space and not as a bad port, and ":x" as a bad port although the host is missing too.
TEST(HttpUrl, RefusesWithTheClientsMessages) {
    const std::pair<const char*, std::string> cases[] = {
        {"https://host/", kOnlyPlainHttp},
        {"HTTP://host/", kOnlyPlainHttp},
        {" http://host/", kOnlyPlainHttp},
        {"", kOnlyPlainHttp},
        {"http://", kUrlWithoutHost},
        {"http:///x", kUrlWithoutHost},
        {"http://:8080/", kUrlWithoutHost},
        {"http://:x/", fmt::format(kInvalidPort, "x")},
        {"http://host:/", fmt::format(kInvalidPort, "")},
        {"http://host:-1/", fmt::format(kInvalidPort, "-1")},
        {"http://host:65536/", fmt::format(kInvalidPort, "65536")},
        {"http://host:++1/", fmt::format(kInvalidPort, "++1")},
        {"http://host:99999999999999999999/", fmt::format(kInvalidPort, "99999999999999999999")},
        // A line break or a space would end the request line and let the URL add header fields.
        {"http://host:8 0/", kUrlHasSpaceOrControl},
        {"http://host/a b", kUrlHasSpaceOrControl},
        {"http://host/x\r\nX-Injected: 1", kUrlHasSpaceOrControl},
        {"http://ho\nst/", kUrlHasSpaceOrControl},
        {"http://host/\t", kUrlHasSpaceOrControl},
        {"http://host/\x7f", kUrlHasSpaceOrControl},
        {"http://[::1/", fmt::format(kInvalidIpv6Address, "[::1")},
        {"http://[::g]/", fmt::format(kInvalidIpv6Address, "[::g]")},
        {"http://[127.0.0.1]/", fmt::format(kInvalidIpv6Address, "[127.0.0.1]")},
        {"http://[::1]x/", fmt::format(kInvalidIpv6Address, "[::1]x")},
        {"http://[::1]:/", fmt::format(kInvalidPort, "")},
    };
    // A port is quoted as it was written, even when empty. For a bad IPv6 host the quoted text
    // includes its brackets and whatever follows them, as in "[::1]x".
    for (const auto& [url, message] : cases) {
        auto parsed = parse_http_url(url);
        ASSERT_FALSE(parsed) << url;
        EXPECT_EQ(parsed.error(), message) << url;
    }
}

}  // namespace
}  // namespace tavro

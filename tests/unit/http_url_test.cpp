// URL parsing of the upgrade client: what becomes host, port and path, and the three refusals.
#include <gtest/gtest.h>

#include "core/upgrade/http_url.hpp"

namespace tavro {
namespace {

struct Parsed {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* path;
};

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
        auto url = parse_http_url(c.url);
        ASSERT_TRUE(url) << c.url << ": " << url.error();
        EXPECT_EQ(*url, (HttpUrl{c.host, c.port, c.path})) << c.url;
    }
}

TEST(HttpUrl, RefusesWithTheClientsMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://host/", "仅支持 http:// 明文地址"},
        {"HTTP://host/", "仅支持 http:// 明文地址"},
        {" http://host/", "仅支持 http:// 明文地址"},
        {"", "仅支持 http:// 明文地址"},
        {"http://", "URL 缺少主机名"},
        {"http:///x", "URL 缺少主机名"},
        {"http://:8080/", "URL 缺少主机名"},
        {"http://:x/", "无效端口: x"},
        {"http://host:/", "无效端口: "},
        {"http://host:-1/", "无效端口: -1"},
        {"http://host:65536/", "无效端口: 65536"},
        {"http://host:++1/", "无效端口: ++1"},
        {"http://host:99999999999999999999/", "无效端口: 99999999999999999999"},
        // A line break or a space would end the request line and let the URL add header fields.
        {"http://host:8 0/", "URL 含有空格或控制字符"},
        {"http://host/a b", "URL 含有空格或控制字符"},
        {"http://host/x\r\nX-Injected: 1", "URL 含有空格或控制字符"},
        {"http://ho\nst/", "URL 含有空格或控制字符"},
        {"http://host/\t", "URL 含有空格或控制字符"},
        {"http://host/\x7f", "URL 含有空格或控制字符"},
        {"http://[::1/", "无效的 IPv6 地址: [::1"},
        {"http://[::g]/", "无效的 IPv6 地址: [::g]"},
        {"http://[127.0.0.1]/", "无效的 IPv6 地址: [127.0.0.1]"},
        {"http://[::1]x/", "无效的 IPv6 地址: [::1]x"},
        {"http://[::1]:/", "无效端口: "},
    };
    for (const auto& [url, message] : cases) {
        auto parsed = parse_http_url(url);
        ASSERT_FALSE(parsed) << url;
        EXPECT_EQ(parsed.error(), message) << url;
    }
}

}  // namespace
}  // namespace tavro

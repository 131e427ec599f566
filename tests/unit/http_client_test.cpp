// The client against real sockets on 127.0.0.1: one misbehaving server per case.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/upgrade/http_client.hpp"
#include "loopback_server.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::read_request;
using test_support::send_all;
using test_support::wait_for_client_close;

struct Got {
    Result<void> result;
    std::string body;
    std::chrono::milliseconds took{};
};

Got get(const std::string& url, HttpTimeouts timeouts = {}) {
    Got out;
    auto start = std::chrono::steady_clock::now();
    out.result = http_get(url, [&](std::string_view piece) -> Result<void> {
        out.body.append(piece);
        return {};
    }, timeouts);
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return out;
}

// Answers every connection with fixed bytes and closes.
LoopbackServer::Script replies(std::string bytes) {
    return [bytes](int fd) {
        read_request(fd);
        send_all(fd, bytes);
    };
}

TEST(HttpClient, SendsOneGetWithHostAloneAndReadsTheBodyToTheClose) {
    std::string request;
    LoopbackServer server([&](int fd) {
        request = read_request(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello ");
        send_all(fd, "world");
    });
    auto got = get(server.url("/tavro/firmware.json?x=1#frag"));
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.body, "hello world");
    EXPECT_EQ(request,
              "GET /tavro/firmware.json?x=1#frag HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: tavro-sim/1.2\r\n"
              "Accept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpClient, ConnectionRefusedNamesHostAndPort) {
    auto port = test_support::free_port();
    auto got = get("http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), "连接 127.0.0.1:" + std::to_string(port) + " 失败: Connection refused");
}

TEST(HttpClient, HeaderFailures) {
    {
        LoopbackServer server(replies("HTTP/1.1 200 OK\r\nContent-"));
        auto got = get(server.url());
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), "服务器提前关闭连接");
    }
    {
        // The server keeps reading, so the client's refusal is not a reset.
        LoopbackServer server([](int fd) {
            read_request(fd);
            send_all(fd, std::string(kMaxHeaderBytes + 1, 'h'));
            wait_for_client_close(fd);
        });
        auto got = get(server.url());
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), "响应头过大");
    }
    {
        std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
        std::string header = head + std::string(kMaxHeaderBytes - head.size() - 4, 'a') + "\r\n\r\n";
        ASSERT_EQ(header.size(), kMaxHeaderBytes);
        LoopbackServer server(replies(header + "body"));
        auto got = get(server.url());
        ASSERT_TRUE(got.result) << got.result.error();
        EXPECT_EQ(got.body, "body");
    }
    {
        LoopbackServer server(replies("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/\r\n\r\n"));
        auto got = get(server.url());
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), "HTTP 状态异常: HTTP/1.1 302 Found");
    }
    {
        LoopbackServer server(replies("HTTP/1.0 200 OK\r\n\r\nold server"));
        auto got = get(server.url());
        ASSERT_TRUE(got.result) << got.result.error();
        EXPECT_EQ(got.body, "old server");
    }
    {
        LoopbackServer server(replies("HTTP/1.1 200 OK\r\n\r\n"));
        auto got = get(server.url());
        ASSERT_TRUE(got.result) << got.result.error();
        EXPECT_EQ(got.body, "");
    }
}

TEST(HttpClient, SilentServerTimesOutReadingTheHeader) {
    LoopbackServer server([](int fd) {
        read_request(fd);
        wait_for_client_close(fd);
    });
    auto got = get(server.url(), {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), "读取响应失败: Connection timed out");
}

TEST(HttpClient, KeptOpenConnectionEndsAtContentLengthButWaitsWithoutIt) {
    {
        LoopbackServer server([](int fd) {
            read_request(fd);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbody");
            wait_for_client_close(fd);
        });
        auto got = get(server.url(), {std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
        ASSERT_TRUE(got.result) << got.result.error();
        EXPECT_EQ(got.body, "body");
        EXPECT_LT(got.took, 4000ms) << "waited for a close the length made unnecessary";
    }
    {
        LoopbackServer server([](int fd) {
            read_request(fd);
            send_all(fd, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nbody");
            wait_for_client_close(fd);
        });
        auto got = get(server.url(), {std::chrono::milliseconds(500), std::chrono::milliseconds(500)});
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), "下载中断: Connection timed out");
        EXPECT_EQ(got.body, "body");
    }
}

TEST(HttpClient, ShortBodyWithContentLengthIsAnInterruption) {
    LoopbackServer server(replies("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"));
    auto got = get(server.url());
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), "下载中断: 连接在收到 9 / 100 字节时关闭");
}

TEST(HttpClient, ChunkedBodyIsDecodedAndEndsWithoutTheClose) {
    LoopbackServer server([](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfirm\r\n");
        std::this_thread::sleep_for(50ms);
        send_all(fd, "4\r\nware\r\n0\r\n\r\n");
        wait_for_client_close(fd);
    });
    auto got = get(server.url(), {std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.body, "firmware");
    EXPECT_LT(got.took, 4000ms);
}

TEST(HttpClient, SlowBodyArrivesWhole) {
    LoopbackServer server([](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n");
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(150ms);
            send_all(fd, "0123456789");
        }
    });
    // Each pause is shorter than the read time-out, so the transfer goes on.
    auto got = get(server.url(), {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.body, "012345678901234567890123456789");
}

TEST(HttpClient, UrlFailuresComeFirst) {
    auto got = get("https://127.0.0.1/");
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), "仅支持 http:// 明文地址");
}

}  // namespace
}  // namespace tavro

// The client against real sockets on 127.0.0.1: one misbehaving server per case.
#include "core/upgrade/http_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/platform/socket.hpp"
#include "core/upgrade/upgrade_texts.hpp"
#include "loopback_server.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::read_request;
using test_support::send_all;
using test_support::wait_for_client_close;

// What one request produced. The body holds every piece delivered before the end, also when the
// result is an error, so tests can check partial downloads.
struct Got {
    Result<void> result;
    std::string body;
    std::chrono::milliseconds took{};
};

// Runs one request to its end on the calling thread, with a sink that accepts every piece. The
// measured time covers the whole call, which lets tests tell an early finish from a time-out.
Got get(const std::string& url, HttpTimeouts timeouts = {}) {
    Got out;
    auto start = std::chrono::steady_clock::now();
    out.result = http_get(
        url,
        [&](std::string_view piece) -> Result<void> {
            out.body.append(piece);
            return {};
        },
        timeouts);
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return out;
}

// Answers every connection with fixed bytes and closes.
LoopbackServer::Script replies(std::string bytes) {
    // The bytes are captured by value because the script runs after replies() has returned. The
    // request is read before answering, since closing a socket with unread input can reset the
    // connection and lose the reply.
    return [bytes](int fd) {
        read_request(fd);
        send_all(fd, bytes);
    };
}

TEST(HttpClient, SendsOneGetWithHostAloneAndReadsTheBodyToTheClose) {
    // Declared before the server so that it outlives the script writing to it. The script stores
    // it before sending anything, so it is complete once get() has returned.
    std::string request;
    LoopbackServer server([&](int fd) {
        request = read_request(fd);
        // No length is given and the body comes in two sends, so only the close tells the client
        // that "hello world" is complete.
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello ");
        send_all(fd, "world");
    });
    auto got = get(server.url("/tavro/firmware.json?x=1#frag"));
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.body, "hello world");
    // Compared byte for byte, so a change in the order, spelling or number of header fields shows
    // up here.
    EXPECT_EQ(request,
              "GET /tavro/firmware.json?x=1#frag HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: tavro-sim/1.2\r\n"
              "Accept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpClient, ConnectionRefusedNamesHostAndPort) {
    auto port = test_support::free_port();
    auto got = get("http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_FALSE(got.result);
    // The last argument is the system's own text for a refused connection, as Linux words it.
    EXPECT_EQ(got.result.error(), fmt::format(kConnectFailed, "127.0.0.1", port, "Connection refused"));
}

TEST(HttpClient, HeaderFailures) {
    {
        // The connection closes in the middle of a header field, before the blank line that ends
        // the header.
        LoopbackServer server(replies("HTTP/1.1 200 OK\r\nContent-"));
        auto got = get(server.url());
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), kServerClosedEarly);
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
        EXPECT_EQ(got.result.error(), kResponseHeaderTooLarge);
    }
    {
        std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
        // Pads the header to exactly the limit. The head is 24 bytes and the closing line breaks
        // 4, so the padding is the limit minus 28. Together with the case above this pins the
        // boundary: the limit itself is accepted, while one byte more without an end is refused.
        std::string header = head + std::string(kMaxHeaderBytes - head.size() - 4, 'a') + "\r\n\r\n";
        ASSERT_EQ(header.size(), kMaxHeaderBytes);
        LoopbackServer server(replies(header + "body"));
        auto got = get(server.url());
        ASSERT_TRUE(got.result) << got.result.error();
        EXPECT_EQ(got.body, "body");
    }
    {
        // Redirects are not followed; the status line itself becomes the error.
        LoopbackServer server(replies("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/\r\n\r\n"));
        auto got = get(server.url());
        ASSERT_FALSE(got.result);
        EXPECT_EQ(got.result.error(), fmt::format(kHttpStatusNotOk, "HTTP/1.1 302 Found"));
    }
    {
        LoopbackServer server(replies("HTTP/1.0 200 OK\r\n\r\nold server"));
        auto got = get(server.url());
        ASSERT_TRUE(got.result) << got.result.error();
        EXPECT_EQ(got.body, "old server");
    }
    {
        // Without a declared length, a close right after the header means an empty body, not an
        // interrupted one.
        LoopbackServer server(replies("HTTP/1.1 200 OK\r\n\r\n"));
        auto got = get(server.url());
        ASSERT_TRUE(got.result) << got.result.error();
        EXPECT_EQ(got.body, "");
    }
}

TEST(HttpClient, SilentServerTimesOutReadingTheHeader) {
    LoopbackServer server([](int fd) {
        read_request(fd);
        // Holds the connection open without answering. If the script returned here, the client
        // would see an early close instead of a time-out.
        wait_for_client_close(fd);
    });
    auto got = get(server.url(), {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), fmt::format(kReadResponseFailed, kTimedOutText));
}

TEST(HttpClient, KeptOpenConnectionEndsAtContentLengthButWaitsWithoutIt) {
    {
        LoopbackServer server([](int fd) {
            read_request(fd);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbody");
            wait_for_client_close(fd);
        });
        // The time-outs are longer than the 4000 ms bound checked below, so a client that waited
        // for the close instead of stopping after 4 bytes would break that bound.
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
        EXPECT_EQ(got.result.error(), fmt::format(kDownloadInterrupted, kTimedOutText));
        // The four bytes were handed to the sink before the time-out. A caller must therefore not
        // take received data as a sign of success.
        EXPECT_EQ(got.body, "body");
    }
}

TEST(HttpClient, ShortBodyWithContentLengthIsAnInterruption) {
    LoopbackServer server(replies("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"));
    auto got = get(server.url());
    ASSERT_FALSE(got.result);
    // "only this" is 9 bytes of the 100 announced, and the error reports both numbers.
    EXPECT_EQ(got.result.error(), fmt::format(kClosedBeforeLength, 9, 100));
}

TEST(HttpClient, ChunkedBodyIsDecodedAndEndsWithoutTheClose) {
    LoopbackServer server([](int fd) {
        read_request(fd);
        send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nfirm\r\n");
        // The pause makes it likely that the chunks arrive in separate reads, so the decoder has
        // to carry its state from one read to the next.
        std::this_thread::sleep_for(50ms);
        send_all(fd, "4\r\nware\r\n0\r\n\r\n");
        // The server does not close first, so the zero-length chunk alone must end the body.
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

TEST(HttpClient, OnlyAnExact200StatusLineIsTaken) {
    // The line must begin with HTTP/1.0 or HTTP/1.1, one space and 200, followed by a space or the
    // end of the line. The rejected cases each break one part of that: 200 turning up only in the
    // reason text, a second space, or further characters joined to the code as in 2000 and 200OK.
    const std::pair<const char*, bool> cases[] = {
        {"HTTP/1.1 200 OK", true},   {"HTTP/1.0 200", true},      {"HTTP/1.1 500 Broken 200", false},
        {"HTTP/1.1 404 200", false}, {"XHTTP/1.1 200 OK", false}, {"HTTP/2 200 OK", false},
        {"HTTP/1.1  200 OK", false}, {"HTTP/1.1 2000 OK", false}, {"HTTP/1.1 200OK", false},
        {"garbage 200 OK", false},
    };
    for (const auto& [line, ok] : cases) {
        // Every case gets the same valid body, so only the status line can decide the outcome.
        LoopbackServer server(replies(std::string(line) + "\r\nContent-Length: 4\r\n\r\nbody"));
        auto got = get(server.url());
        EXPECT_EQ(bool(got.result), ok) << line;
        // The error is read only if there is one; a line wrongly accepted has already been
        // reported by the check above.
        if (!ok && !got.result) {
            EXPECT_EQ(got.result.error(), fmt::format(kHttpStatusNotOk, line));
        }
    }
}

// A server on ::1 answers a URL naming it in brackets; the Host field carries the brackets too.
TEST(HttpClient, Ipv6LiteralHostsConnect) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    // The port stays 0, so the system picks a free one, which getsockname reads back below.
    address.sin6_addr = in6addr_loopback;
    // A machine without IPv6 loopback skips the test instead of failing it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin6_port);
    std::string request;
    std::thread peer([&] {
        int client = ::accept(fd, nullptr, nullptr);
        request = read_request(client);
        send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6");
        ::close(client);
    });
    auto got = get("http://[::1]:" + std::to_string(port) + "/m.json");
    // Joining first makes sure the thread has finished with the request string and the listening
    // socket before either is used here.
    peer.join();
    ::close(fd);
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.body, "v6");
    EXPECT_NE(request.find("\r\nHost: [::1]\r\n"), std::string::npos) << request;
}

// A server that keeps the transfer alive with a byte now and then is given up once a stall window
// passes with too few bytes, whatever the framing; the read time-out alone never fires.
TEST(HttpClient, ADrippingServerIsGivenUp) {
    // The first header is complete, so the stall happens in the body. The second lacks the blank
    // line, so the dripped bytes count as header and the stall must be noticed there as well.
    for (const char* header : {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "HTTP/1.1 200 OK\r\n"}) {
        LoopbackServer server([header](int fd) {
            read_request(fd);
            send_all(fd, header);
            for (int i = 0; i < 100; ++i) {
                // Any result but 1 means the client has gone, so the script ends early.
                // MSG_NOSIGNAL keeps a send to a closed connection from killing the whole test
                // process with SIGPIPE.
                if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
                std::this_thread::sleep_for(50ms);
            }
        });
        HttpTimeouts timeouts;
        timeouts.read = 2000ms;
        // One byte every 50 ms gives about 12 bytes per 600 ms window, far below the 1024
        // required, while the 2000 ms read time-out starts afresh with each byte. The full drip
        // would last about 5 seconds, so ending within 3 shows that the client gave up by itself.
        timeouts.stall_window = 600ms;
        timeouts.stall_bytes = 1024;
        auto got = get(server.url(), timeouts);
        ASSERT_FALSE(got.result) << header;
        // Wrapped in the header's or the body's failure; the count of bytes varies.
        const std::string stalled = fmt::format(kTransferStalled, 0.6, "\n");
        // The newline stands in for the byte count. Cutting the text there leaves the part before
        // the count, which is then searched for inside the wrapping error.
        EXPECT_NE(got.result.error().find(stalled.substr(0, stalled.find('\n'))), std::string::npos)
            << got.result.error();
        EXPECT_LT(got.took, 3000ms) << header;
    }
}

TEST(HttpClient, ConnectTimesOutAndAStopEndsAnyWait) {
    // A listener whose backlog is full leaves further connection attempts unanswered.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    const std::string port = std::to_string(test_support::bound_port(fd));
    const std::string url = "http://127.0.0.1:" + port + "/";
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, so that connect returns at once even when the queue is already full; a
        // blocking one would hang the test. The sockets stay open until the end to keep the queue
        // full for both connection attempts.
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        address.sin_port = htons(test_support::bound_port(fd));
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    HttpTimeouts timeouts;
    timeouts.connect = 500ms;
    auto got = get(url, timeouts);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), fmt::format(kConnectFailed, "127.0.0.1", port, kTimedOutText));
    EXPECT_LT(got.took, 5000ms);

    // A stop during the connection attempt ends it as a stop, not as a failed connection.
    {
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(200ms);
            stop = true;
        });
        HttpTimeouts long_wait;
        // Much longer than the 200 ms until the stop, so the attempt cannot end by its own
        // time-out first.
        long_wait.connect = 10s;
        auto stopped = http_get(
            url, [](std::string_view) -> Result<void> { return {}; }, long_wait, [&] { return stop.load(); });
        // Joined before the ASSERT, which returns from the test on failure: destroying a thread
        // that is still joinable ends the process.
        stopper.join();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), kHttpStopped);
    }

    // A stop request ends the wait for a silent server within a fraction of a second.
    LoopbackServer silent([](int client) {
        read_request(client);
        wait_for_client_close(client);
    });
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // Default time-outs are used, so the stop request is what should end this wait; the bound
    // below includes the 300 ms before it is made.
    auto stopped = http_get(
        silent.url(), [](std::string_view) -> Result<void> { return {}; }, {}, [&] { return stop.load(); });
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kHttpStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
    for (int filler : fillers) ::close(filler);
    ::close(fd);
}

TEST(HttpClient, UrlFailuresComeFirst) {
    // The scheme is refused before any connection is tried; otherwise the error would be about
    // connecting to the host.
    auto got = get("https://127.0.0.1/");
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), kOnlyPlainHttp);
}

}  // namespace
}  // namespace tavro

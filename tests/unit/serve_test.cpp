// The page server's pure parts: reading a request head, who may talk to it, the files it serves,
// uploaded file names, the --listen address, and when the last page has gone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/serve/http_request.hpp"
#include "core/serve/listen_address.hpp"
#include "core/serve/page_access.hpp"
#include "core/serve/page_activity.hpp"
#include "core/serve/page_files.hpp"
#include "core/serve/uploads.hpp"
#include "core/webview/page_resources.hpp"

namespace tavro {
namespace {

// Field names are looked up in lower case although the browser's spelling is mixed, and the spaces
// around a value are dropped: "  abc " reads as "abc". path() leaves out the query, so
// "/invoke?x=1" gives "/invoke".
TEST(HttpRequestHead, ReadsWhatBrowsersSend) {
    auto request = parse_request_head(
        "POST /invoke?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Tavro-Token:  abc \r\n"
        "Content-Length: 12\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path(), "/invoke");
    EXPECT_EQ(request->field("x-tavro-token"), "abc");
    EXPECT_EQ(request->field("host"), "127.0.0.1:8080");
    EXPECT_EQ(request->content_length, 12u);
    EXPECT_FALSE(request->keep_alive);
    // HTTP/1.0 with no Connection field means the connection closes after the answer, and a
    // missing Content-Length counts as 0. The head also has no Host and still parses: a missing
    // Host is refused later, by access_refusal.
    auto old = parse_request_head("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->keep_alive);
    EXPECT_EQ(old->content_length, 0u);
}

TEST(HttpRequestHead, RefusesAnythingElse) {
    // The filler alone is as long as a whole head may be, so the request line and field name
    // around it push that case over the limit.
    const std::string filler(kMaxRequestHeadBytes, 'a');
    std::string many = "GET / HTTP/1.1\r\n";
    // The <= gives one field more than allowed. The names X-0, X-1 and so on all differ, so a
    // repeated name cannot be what gets this head refused. The blank line is added in the table
    // below.
    for (std::size_t i = 0; i <= kMaxRequestFields; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
    // Repeated Origin and Content-Length fields are refused even when both values agree, so later
    // code never has to choose between two. A body length must be plain digits that fit the
    // integer type, and a chunked body is refused outright.
    const std::string cases[] = {
        "GET / HTTP/1.1\r\n",           // no blank line
        "GET / HTTP/1.1\r\n\r\nextra",  // bytes after the head
        "GET /\r\n\r\n",                // no version
        "GET / HTTP/2\r\n\r\n",
        "GET  / HTTP/1.1\r\n\r\n",  // two spaces: an empty target
        "GET x HTTP/1.1\r\n\r\n",   // not a path
        "GET /a\tb HTTP/1.1\r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost 1\r\n\r\n",    // no colon
        "GET / HTTP/1.1\r\nHost : 1\r\n\r\n",  // space before the colon
        "GET / HTTP/1.1\r\n folded\r\n\r\n",
        "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n",             // a bare CR inside a value
        "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n",  // Host twice
        "GET / HTTP/1.1\r\nOrigin: a\r\nOrigin: a\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET / HTTP/1.1\r\nX: " + filler + "\r\n\r\n",
        many + "\r\n",
    };
    // The failure message is cut to 80 characters because the filler and many-field heads are very
    // long.
    for (const std::string& head : cases) EXPECT_FALSE(parse_request_head(head)) << head.substr(0, 80);
}

// The result is the offset just past the blank line, where the body starts: 14 characters of
// request line plus the 4 of "\r\n\r\n" make 18. nullopt means the head is still incomplete and
// more bytes have to be read.
TEST(HttpRequestHead, EndsAtTheFirstBlankLine) {
    EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\n\r\nbody"), 18u);
    EXPECT_EQ(request_head_end("GET / HTTP/1.1\r\nHost: x\r\n"), std::nullopt);
}

// Builds a request without going through the parser. Method and target stay the same, so the rows
// of a table differ only in their fields. The fields keep the order given; the wildcard test below
// relies on that when it prints the first one as the host.
HttpRequest request_with(std::initializer_list<std::pair<std::string, std::string>> fields) {
    HttpRequest request;
    request.method = "POST";
    request.target = "/invoke";
    for (const auto& field : fields) request.fields.push_back(field);
    return request;
}

TEST(PageAccess, NeedsItsOwnHostOriginAndSecret) {
    const std::string token = "00112233445566778899aabbccddeeff";
    const std::string host = "127.0.0.1:8080";
    struct Case {
        HttpRequest request;
        // False lifts only the token check; the rows with a wrong Host or Origin are refused all
        // the same.
        bool needs_token;
        bool admitted;
    };
    const Case cases[] = {
        {request_with({{"host", host}, {"x-tavro-token", token}}), true, true},
        {request_with({{"host", host}, {"origin", "http://127.0.0.1:8080"}, {"x-tavro-token", token}}), true,
         true},
        {request_with({{"host", host}}), false, true},
        {request_with({{"host", host}}), true, false},
        {request_with({{"host", host}, {"x-tavro-token", token.substr(1)}}), true, false},
        {request_with({{"host", host}, {"x-tavro-token", token + "0"}}), true, false},
        {request_with({{"host", "localhost:8080"}, {"x-tavro-token", token}}), true, false},
        {request_with({{"host", "127.0.0.1:8081"}}), false, false},
        {request_with({{"host", "127.0.0.1"}}), false, false},
        {request_with({{"x-tavro-token", token}}), true, false},
        {request_with({{"host", host}, {"origin", "http://127.0.0.1:8080.attacker.example"}}), false, false},
        {request_with({{"host", host}, {"origin", "https://127.0.0.1:8080"}}), false, false},
        {request_with({{"host", host}, {"origin", "null"}}), false, false},
    };
    for (const Case& c : cases) {
        std::ostringstream what;
        for (const auto& [name, value] : c.request.fields) what << name << "=" << value << " ";
        const std::vector<std::string> authorities{host};
        // access_refusal yields something that tests true when it refuses, hence the negation to
        // compare it with admitted.
        EXPECT_EQ(!access_refusal(c.request, authorities, token, c.needs_token), c.admitted) << what.str();
    }
}

// A server on every address is reached from this machine by its loopback names; Origin must still
// be the page's own, and other names or ports stay refused.
TEST(PageAccess, AWildcardAddressTakesTheLoopbackNames) {
    EXPECT_EQ(page_authorities("127.0.0.1", 8080), std::vector<std::string>{"127.0.0.1:8080"});
    EXPECT_EQ(page_authorities("::1", 8080), std::vector<std::string>{"[::1]:8080"});
    EXPECT_EQ(page_authorities("0.0.0.0", 8080),
              (std::vector<std::string>{"0.0.0.0:8080", "127.0.0.1:8080", "localhost:8080"}));
    EXPECT_EQ(page_authorities("::", 80),
              (std::vector<std::string>{"[::]:80", "127.0.0.1:80", "[::1]:80", "localhost:80"}));

    const std::string token = "00112233445566778899aabbccddeeff";
    const auto authorities = page_authorities("0.0.0.0", 8080);
    const std::pair<HttpRequest, bool> cases[] = {
        {request_with({{"host", "127.0.0.1:8080"}, {"x-tavro-token", token}}), true},
        {request_with({{"host", "localhost:8080"}, {"origin", "http://localhost:8080"}, {"x-tavro-token", token}}),
         true},
        {request_with({{"host", "0.0.0.0:8080"}, {"x-tavro-token", token}}), true},
        {request_with({{"host", "localhost:8080"}, {"origin", "http://127.0.0.1:8080"}, {"x-tavro-token", token}}),
         false},
        {request_with({{"host", "127.0.0.1:8080"}}), false},
        {request_with({{"host", "[::1]:8080"}, {"x-tavro-token", token}}), false},
        {request_with({{"host", "localhost:8081"}, {"x-tavro-token", token}}), false},
        {request_with({{"host", "attacker.example:8080"}, {"x-tavro-token", token}}), false},
        {request_with({{"host", "localhost.attacker.example:8080"}, {"x-tavro-token", token}}), false},
    };
    for (const auto& [request, admitted] : cases)
        EXPECT_EQ(!access_refusal(request, authorities, token, true), admitted) << request.fields[0].second;
}

TEST(PageFiles, EveryFileOfTheWebFolderIsCompiledInSorted) {
    auto files = page_files();
    ASSERT_FALSE(files.empty());
    // Strictly ascending order also rules out two files with the same name.
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].name, files[i].name);
    for (const char* name : {"/assets/main.js", "/assets/backend.js", "/assets/style.css"}) {
        auto file = find_page_file(*page_resource_path(name));
        ASSERT_TRUE(file) << name;
        // Reads the source tree at run time, in binary mode so that line endings are compared as
        // they are. A web file edited without a rebuild fails here.
        std::ifstream in(std::string(TAVRO_SOURCE_DIR) + "/web" + name, std::ios::binary);
        std::string disk((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(file->bytes, disk) << name;
    }
    // The index page is checked for a leftover version placeholder instead of being compared with
    // the file on disk.
    auto index = find_page_file(*page_resource_path("/"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->bytes.find("@PROJECT_VERSION@"), std::string_view::npos);
    EXPECT_FALSE(find_page_file("/com/velmora/tavro/simulator/web/assets"));
    EXPECT_FALSE(find_page_file("/assets/main.js"));  // a request path is not a resource path
}

// Percent escapes are decoded before the path is cut: "..%2F..%2Fetc%2Fpasswd" becomes
// "../../etc/passwd", and only "passwd" after the last slash is kept. Backslashes cut in the same
// way. Control characters vanish, ':' and '?' become '_', and leading dots and trailing dots or
// spaces go. A name with nothing left becomes "firmware.bin". A malformed escape such as "%zz"
// stays as text, while a decoded byte that is not UTF-8 turns into U+FFFD.
TEST(UploadFileName, KeepsOneHarmlessName) {
    const std::pair<const char*, const char*> cases[] = {
        {"clock.bin", "clock.bin"},
        {"%E6%97%B6%E9%92%9F.bin", "时钟.bin"},
        {"..%2F..%2Fetc%2Fpasswd", "passwd"},
        {"a%5Cb%5Cc.bin", "c.bin"},
        {"..", "firmware.bin"},
        {"", "firmware.bin"},
        {"%00%0a", "firmware.bin"},
        {"a%0Ab.bin", "ab.bin"},
        {"con:x?.bin", "con_x_.bin"},
        {".hidden.bin", "hidden.bin"},
        {"name.bin. . ", "name.bin"},
        {"%zz.bin", "%zz.bin"},
        {"%FF.bin", "\xEF\xBF\xBD.bin"},
    };
    for (const auto& [sent, kept] : cases) EXPECT_EQ(upload_file_name(sent), kept) << sent;
    // A name that is too long is replaced by the default, not shortened.
    EXPECT_EQ(upload_file_name(std::string(200, 'a')), "firmware.bin");
}

// Leading zeros are refused in the port and in the address, as are host names and short forms such
// as 127.0.1. IPv6 needs its brackets, since in "::1:80" the port could not be told from the
// address. Port 0 is accepted.
TEST(ListenAddress, OnlyNumericAddressesWithAPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"[::1]:65535", true, "::1", 65535},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"localhost:8080", false, "", 0},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:080", false, "", 0},
        {"127.0.0.01:80", false, "", 0},
        {"127.0.1:80", false, "", 0},
        {"256.0.0.1:80", false, "", 0},
        {"::1:80", false, "", 0},
        {"[::1:80", false, "", 0},
        {"[localhost]:80", false, "", 0},
    };
    for (const Case& c : cases) {
        auto address = parse_listen_address(c.text);
        // This has to be an ASSERT: the lines below dereference the address and may run only when
        // it has a value.
        ASSERT_EQ(address.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
            // The host is stored without brackets, and url_authority puts them back, so each
            // accepted text survives the round trip unchanged.
            EXPECT_EQ(url_authority(address->host, address->port), c.text);
        }
    }
    for (const char* host : {"127.0.0.1", "127.255.0.9", "::1"}) EXPECT_TRUE(is_loopback_address(host)) << host;
    for (const char* host : {"0.0.0.0", "128.0.0.1", "10.0.0.1", "::", "::2"})
        EXPECT_FALSE(is_loopback_address(host)) << host;
}

// Two waits apply: 3 s after a goodbye and 75 s after a request, and both end exactly on the
// limit. Times are passed in, so nothing sleeps. The test asks about 75 s and then goes back to 12
// s, so all_gone must not remember an earlier answer.
TEST(PageActivity, GoneOnlyAfterAPageCameAndWentQuiet) {
    using namespace std::chrono_literals;
    const PageActivity::Limits limits{3s, 75s};
    const auto start = PageActivity::Clock::time_point{} + 1000s;
    PageActivity activity;
    EXPECT_FALSE(activity.all_gone(start + 1000s, limits));  // no page yet: waits for one forever
    activity.note_request(start);
    EXPECT_FALSE(activity.all_gone(start + 74s, limits));  // a hidden tab asks once a minute
    EXPECT_TRUE(activity.all_gone(start + 75s, limits));
    activity.note_goodbye(start + 10s);
    EXPECT_FALSE(activity.all_gone(start + 12s, limits));
    EXPECT_TRUE(activity.all_gone(start + 13s, limits));
    // The wait from the goodbye at 10 s would end at 13 s, but this later request cancels it.
    activity.note_request(start + 11s);  // reloaded, or another page still there
    EXPECT_FALSE(activity.all_gone(start + 13s, limits));
}

}  // namespace
}  // namespace tavro

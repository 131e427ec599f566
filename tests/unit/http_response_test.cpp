// Reading a response from a byte source: header limits, status, and where the
// body ends (chunked, Content-Length, or the end of the stream).
#include "core/upgrade/http_response.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// Keeps all that one read leaves behind, so a test can look at the body and the byte count even
// when `result` is a failure.
struct Outcome {
    Result<void> result;
    std::string body;
    std::vector<std::size_t> pieces;
    std::size_t consumed = 0;
};

// Runs the reader over a response held in memory. The sink here accepts whatever it gets, so a
// failure in `result` comes from the reader itself.
Outcome read(const std::string& response) {
    BufferSource source(response);
    Outcome out;
    out.result = read_http_response(source, [&](std::string_view piece) -> Result<void> {
        // The piece is only a view, so its bytes are copied here. Its size is kept apart because
        // the joined body no longer shows where one piece ended.
        out.body.append(piece);
        out.pieces.push_back(piece.size());
        return {};
    });
    out.consumed = source.consumed();
    return out;
}

// A header of exactly `size` bytes, its blank line included.
std::string header_of_size(std::size_t size) {
    std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
    // The 4 is the closing "\r\n\r\n". `head` has 24 bytes, so a size of 100 gives 24 + 72 + 4. A
    // size under 28 would wrap the unsigned subtraction.
    std::string header = head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
    return header;
}

TEST(HttpResponse, StatusLineMustBeExactly200) {
    EXPECT_TRUE(read("HTTP/1.1 200 OK\r\n\r\n").result);
    // HTTP/1.0 passes as well as 1.1, and the line after this shows that the reason phrase may be
    // missing.
    EXPECT_TRUE(read("HTTP/1.0 200 OK\r\n\r\nbody").result);
    EXPECT_TRUE(read("HTTP/1.1 200\r\n\r\n").result);
    // Each with the status line as the message shows it.
    const std::pair<const char*, const char*> refused[] = {
        {"  HTTP/1.1 200\r\n\r\n", "HTTP/1.1 200"},
        {"HTTP/1.1 2000 OK\r\n\r\n", "HTTP/1.1 2000 OK"},
        {"HTTP/1.1 500 Broken 200\r\n\r\n", "HTTP/1.1 500 Broken 200"},
        {"HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n", "HTTP/1.1 302 Found"},
        {"HTTP/1.1 404 Not Found  \r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"\r\n\r\n", ""},
        {"HTTP/1.1 500 \xff\r\n\r\n", "HTTP/1.1 500 \xef\xbf\xbd"},
    };
    // The rows keep near misses out: 2000 starts with 200, and "500 Broken 200" has it in the
    // wrong place. A redirect is refused like other statuses, not followed. The message shows the
    // line without its outer blanks, and a byte that is not UTF-8 turns into U+FFFD (ef bf bd).
    for (const auto& [response, status] : refused) {
        auto out = read(response);
        // The assertion has to stop the test here, since error() is read next and has a meaning
        // only for a failed result.
        ASSERT_FALSE(out.result) << response;
        EXPECT_EQ(out.result.error(), fmt::format(kHttpStatusNotOk, status));
    }
}

TEST(HttpResponse, HeaderLimitIs65536BytesAndNothingOfTheBodyIsTakenEarly) {
    // The limit is inclusive: a header of just that size passes, and the three bytes right behind
    // it must still arrive as body.
    auto exact = read(header_of_size(kMaxHeaderBytes) + "xyz");
    ASSERT_TRUE(exact.result) << exact.result.error();
    EXPECT_EQ(exact.body, "xyz");

    auto over = read(header_of_size(kMaxHeaderBytes + 1));
    ASSERT_FALSE(over.result);
    EXPECT_EQ(over.result.error(), kResponseHeaderTooLarge);
    // This response has no body and is one byte over the limit, so the count shows that the
    // refusal comes once that extra byte has been taken.
    EXPECT_EQ(over.consumed, kMaxHeaderBytes + 1);

    // No blank line ever comes here. With 100 bytes more than the limit on offer, the size has to
    // end the read before the end of the stream does.
    auto endless = read(std::string(kMaxHeaderBytes + 100, 'h'));
    ASSERT_FALSE(endless.result);
    EXPECT_EQ(endless.result.error(), kResponseHeaderTooLarge);

    // Under the limit, a stream that ends inside the header is an early close and gets a different
    // message.
    auto cut = read("HTTP/1.1 200 OK\r\nContent-Le");
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error(), kServerClosedEarly);
}

TEST(HttpResponse, BodyWithoutFramingRunsToTheEndInPiecesOfAtMostOnePiece) {
    std::string body(1 << 20, 'b');
    // Digits at every 4093rd byte make stretches of the body differ: offset 4093 holds '3' and
    // 8186 holds '6'. Among plain b's, two swapped pieces of equal size would go unnoticed.
    for (std::size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('0' + i % 10);
    auto out = read("HTTP/1.1 200 OK\r\n\r\n" + body);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.body, body);
    for (auto size : out.pieces) EXPECT_LE(size, kBodyPieceBytes);
    // A small first read does not hold a large download to small pieces.
    EXPECT_EQ(*std::max_element(out.pieces.begin(), out.pieces.end()), kBodyPieceBytes);

    // A coding other than chunked leaves the body to run to the close too.
    auto gzip = read("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nabcdef");
    ASSERT_TRUE(gzip.result);
    // All six bytes arrive, so the Content-Length of 2 is ignored once a Transfer-Encoding is
    // present.
    EXPECT_EQ(gzip.body, "abcdef");
}

TEST(HttpResponse, ContentLengthEndsTheBody) {
    // The field name is in lower case and its value has blanks on both sides. Neither may matter.
    std::string response = "HTTP/1.1 200 OK\r\ncontent-length:  5 \r\n\r\nhelloEXTRA";
    auto out = read(response);
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.body, "hello");
    // The last 5 bytes are "EXTRA", which must stay in the source: the reader stops at the
    // announced length and does not read on to look for the end.
    EXPECT_EQ(out.consumed, response.size() - 5) << "read past the announced length";

    auto empty = read("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored");
    ASSERT_TRUE(empty.result);
    EXPECT_EQ(empty.body, "");

    // The same length given several times, in one field or in two, counts as one. Differing values
    // such as "5, 6" are refused in the next test.
    auto repeated = read("HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabcd");
    ASSERT_TRUE(repeated.result);
    EXPECT_EQ(repeated.body, "abc");

    // A body longer than the 65536 bytes allowed for a header shows that the header limit does not
    // carry over to the body.
    std::string big(70000, 'z');
    auto large = read("HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + big + "tail");
    ASSERT_TRUE(large.result);
    EXPECT_EQ(large.body, big);
}

TEST(HttpResponse, ShortOrInvalidContentLengthFails) {
    auto short_body = read("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello");
    ASSERT_FALSE(short_body.result);
    // The message gives the bytes received first, then the bytes announced. Those 5 bytes had
    // already gone to the sink, so after a failure a caller may hold part of a body.
    EXPECT_EQ(short_body.result.error(), fmt::format(kClosedBeforeLength, 5, 10));
    EXPECT_EQ(short_body.body, "hello");

    // An empty value is an error, not the same as having no Content-Length. The row of nines is
    // made of valid digits but does not fit 64 bits.
    for (const char* value : {"abc", "-1", "1.0", "", "5, 6", "99999999999999999999999"}) {
        auto out = read(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + value + "\r\n\r\nhello");
        ASSERT_FALSE(out.result) << value;
        EXPECT_EQ(out.result.error(), fmt::format(kInvalidContentLength, value));
    }
}

TEST(HttpResponse, DecodesChunkedBodies) {
    // Sizes are hexadecimal, so "A" announces 10 bytes. The blank after it and the ";name=value"
    // extension are dropped, and the Content-Length of 3 has no say. The chunks add up to 5 + 1 +
    // 10 = 16 bytes.
    std::string response =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
        "5\r\nhello\r\n"
        "1;name=value\r\n,\r\n"
        "A \r\n0123456789\r\n"
        "0\r\nX-Trailer: 1\r\n\r\nAFTER";
    auto out = read(response);
    ASSERT_TRUE(out.result) << out.result.error();
    EXPECT_EQ(out.body, "hello,0123456789");
    // The trailer and its blank line belong to the response and are consumed. Only the 5 bytes of
    // "AFTER" are left.
    EXPECT_EQ(out.consumed, response.size() - 5);

    std::string big(40000, 'q');
    // 9c40 is 40000 in hexadecimal. The coding list ends in "Chunked" with a capital, which must
    // be recognised behind another coding.
    auto large =
        read("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n9c40\r\n" + big + "\r\n0\r\n\r\n");
    ASSERT_TRUE(large.result) << large.result.error();
    EXPECT_EQ(large.body, big);
    // The size of a chunk is the server's choice, but the bound on one piece holds all the same.
    for (auto size : large.pieces) EXPECT_LE(size, kBodyPieceBytes);
}

TEST(HttpResponse, MalformedOrCutChunkedBodiesAreInterruptedDownloads) {
    const std::pair<const char*, std::string> cases[] = {
        {"zz\r\nhello\r\n0\r\n\r\n", fmt::format(kInvalidChunkSize, "zz")},
        {"\r\n", fmt::format(kInvalidChunkSize, "")},
        {"-5\r\nhello\r\n0\r\n\r\n", fmt::format(kInvalidChunkSize, "-5")},
        {"11111111111111111\r\n", fmt::format(kInvalidChunkSize, "11111111111111111")},
        {"5\r\nhelloX\r\n0\r\n\r\n", kChunkWithoutLineEnd},
        {"5\r\nhel", kClosedInChunks},
        {"5\r\nhello\r\n", kClosedInChunks},
        {"5\r\nhello\r\n0\r\n", kClosedInChunks},
        {"", kClosedInChunks},
    };
    // An empty size line is invalid, not zero, and the row of ones is refused for its size
    // although each digit is valid. A zero chunk alone does not finish the body: without the blank
    // line after it the download still counts as cut.
    for (const auto& [body, message] : cases) {
        auto out = read(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + body);
        ASSERT_FALSE(out.result) << body;
        EXPECT_EQ(out.result.error(), message) << body;
    }
    // The size line never ends, so the reader has to give up on its length. The message tells this
    // apart from a stream that closed.
    auto endless_line = read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '1'));
    ASSERT_FALSE(endless_line.result);
    EXPECT_EQ(endless_line.result.error(), kChunkLineTooLong);
}

TEST(HttpResponse, SinkFailureEndsTheTransferWithItsMessage) {
    BufferSource source("HTTP/1.1 200 OK\r\n\r\n" + std::string(100000, 'x'));
    // Counts the sink's calls. After its first failure it must not be called again, and its text
    // must come back unchanged.
    int calls = 0;
    auto out = read_http_response(source, [&](std::string_view) -> Result<void> {
        ++calls;
        return fail("写盘失败: No space left on device");
    });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "写盘失败: No space left on device");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tavro

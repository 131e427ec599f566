#pragma once
// What the page server sends back: a status, a body and its type, written as one HTTP/1.1
// response. Nothing in it lets another origin read it (no CORS fields), and nothing is cached.
#include <string>
#include <string_view>

namespace tavro {

struct HttpAnswer {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
};

HttpAnswer text_answer(int status, std::string text);
HttpAnswer json_answer(std::string json);

// The status line, the fields (Content-Length, Cache-Control: no-store, nosniff, Connection) and
// the body.
std::string http_answer_bytes(const HttpAnswer& answer, bool keep_alive);

}  // namespace tavro

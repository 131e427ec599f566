/*
 * Turns a status, a content type and a body into the bytes of one HTTP/1.1 response. The two
 * builders fill an HttpAnswer and http_answer_bytes writes it as a single string, taking the
 * length field and the body from the same object so that they agree.
 */
#include "core/serve/http_answer.hpp"

#include <utility>

namespace tavro {
namespace {

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

}  // namespace

HttpAnswer text_answer(int status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

HttpAnswer json_answer(std::string json) { return {200, "application/json", std::move(json)}; }

std::string http_answer_bytes(const HttpAnswer& answer, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    out += "Content-Type: " + answer.content_type + "\r\n";
    // size() counts bytes, not characters, as Content-Length requires: on a kept-alive connection
    // the client finds the start of the next answer by it.
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    // The page is compiled in and changes with the program; answers are never worth keeping.
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out += answer.body;
}

}  // namespace tavro

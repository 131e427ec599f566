/*
 * Splits a request head into method, target, fields and body length, and refuses a head that
 * breaks the expected form. request_head_end gives the length of the prefix that
 * parse_request_head expects, and content_length then tells how much body follows. The parser eats
 * the head from the front, line by line, and copies what it keeps into the request's own strings,
 * so the result does not depend on the read buffer.
 */
#include "core/serve/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/common/text.hpp"

namespace tavro {
namespace {

// Compared with names already lower-cased by the parser, so an entry with a capital letter would
// never match.
constexpr std::string_view kSingleFields[] = {"host", "origin", "content-length", "x-tavro-token",
                                              "x-tavro-file-name"};

bool is_token_char(char c) {
    // RFC 9110 tchar: what a method or a field name may hold.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Visible characters, spaces and tabs: no control byte (a bare CR or LF would split the field).
bool is_field_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up would turn negative and count
        // as control bytes, though they are let through here.
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

bool is_target(std::string_view text) {
    return !text.empty() && text.front() == '/' && std::none_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7f;
    });
}

}  // namespace

// The first field of that name wins. The view points into `fields`, so it must not outlive the
// request or a change to that list.
std::optional<std::string_view> HttpRequest::field(std::string_view lower_name) const {
    for (const auto& [name, value] : fields)
        if (name == lower_name) return std::string_view(value);
    return std::nullopt;
}

std::string_view HttpRequest::path() const {
    std::string_view whole(target);
    // With no "?" or "#" the search gives npos and substr keeps the whole target;
    // "/assets/main.js?v=1" gives "/assets/main.js".
    return whole.substr(0, whole.find_first_of("?#"));
}

std::optional<std::size_t> request_head_end(std::string_view bytes) {
    auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    return end + 4;
}

Result<HttpRequest> parse_request_head(std::string_view head) {
    if (head.size() > kMaxRequestHeadBytes) return fail(kRequestHeadTooLarge);
    auto end = request_head_end(head);
    // The first blank line must also be the end of the input: bytes of a body passed along with
    // the head make it fail.
    if (!end || *end != head.size()) return fail("request head not ended by a blank line");
    head.remove_suffix(2);  // the blank line's CRLF; every line now ends with CRLF

    HttpRequest request;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // The blank-line check above ensures that a CRLF is found here and in the loop, so line_end is
    // never npos and the removal stays in range.
    head.remove_prefix(line_end + 2);

    auto first_space = line.find(' ');
    auto last_space = line.rfind(' ');
    // Equal positions mean a single space, so one part is missing. Extra spaces end up inside the
    // target, where is_target refuses them.
    if (first_space == std::string_view::npos || first_space == last_space) return fail("malformed request line");
    std::string_view method = line.substr(0, first_space);
    std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
    std::string_view version = line.substr(last_space + 1);
    if (!is_token(method)) return fail("malformed method");
    if (!is_target(target)) return fail("malformed request target");
    // A 1.0 client expects the connection to close by default; a Connection field read further
    // down can still turn keep_alive back on.
    if (version == "HTTP/1.0") request.keep_alive = false;
    else if (version != "HTTP/1.1") return fail("unsupported HTTP version");
    request.method = method;
    request.target = target;

    while (!head.empty()) {
        line_end = head.find("\r\n");
        line = head.substr(0, line_end);
        head.remove_prefix(line_end + 2);
        // Tested before the field is added, so 64 fields pass and the 65th fails.
        if (request.fields.size() == kMaxRequestFields) return fail("too many header fields");
        auto colon = line.find(':');
        // No folded lines and no space before the colon (a request smuggling classic).
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return fail("malformed header field");
        std::string_view value = trim(line.substr(colon + 1));
        if (!is_field_value(value)) return fail("malformed header field value");
        std::string name = ascii_lower(line.substr(0, colon));
        bool single =
            std::find(std::begin(kSingleFields), std::end(kSingleFields), name) != std::end(kSingleFields);
        // The current field is not in the list yet, so a match here is an earlier one. Other names
        // may repeat, and field() then returns their first value.
        if (single && request.field(name)) return fail("header field " + name + " given twice");
        request.fields.emplace_back(std::move(name), std::string(value));
    }

    if (request.field("transfer-encoding")) return fail("a body must be sent with Content-Length");
    if (auto length = request.field("content-length")) {
        const char* first = length->data();
        const char* last = first + length->size();
        // Digits must fill the whole value: "12a" stops early, and a number too big for size_t
        // comes back as an error instead of wrapping.
        auto [stop, error] = std::from_chars(first, last, request.content_length);
        if (length->empty() || error != std::errc() || stop != last ||
            !std::isdigit(static_cast<unsigned char>(*first)))
            return fail("malformed Content-Length");
    }
    if (auto connection = request.field("connection")) {
        std::string value = ascii_lower(*connection);
        // "close" is looked for first, so it wins when the value names both.
        if (value.find("close") != std::string::npos) request.keep_alive = false;
        else if (value.find("keep-alive") != std::string::npos) request.keep_alive = true;
    }
    return request;
}

}  // namespace tavro

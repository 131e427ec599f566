/*
 * Checks and reads one JSON request. The text is first scanned for nesting depth, then parsed into
 * an object, from which the command and arguments are taken. A second, small scanner walks the raw
 * text to find a member's own spelling, so that a numeric id can be returned exactly as it was
 * sent. That scanner does not validate; it relies on text the parser has already accepted.
 */
#include "core/app/request.hpp"

#include <fmt/format.h>

#include "core/app/app_texts.hpp"

namespace tavro {

// Counts open brackets outside strings, so "[[[" inside a string adds nothing. With a limit of 2,
// [[1]] passes and a third opening bracket returns true at once. Whether brackets match in kind is
// left to the parser.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // Keeps a stray closing bracket from wrapping the unsigned count.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

Result<Json> parse_request_object(std::string_view text) {
    // Comes before the parse, so no deeply nested value is ever built.
    if (nested_deeper_than(text, kMaxRequestDepth)) return fail(fmt::format(kRequestTooDeep, kMaxRequestDepth));
    // The last argument turns exceptions off; bad input gives a discarded value instead.
    Json object = Json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_discarded()) return fail(kRequestNotJson);
    if (!object.is_object()) return fail(kRequestNotObject);
    return object;
}

Result<Request> read_request(const Json& object) {
    auto cmd = object.find("cmd");
    if (cmd == object.end() || !cmd->is_string()) return fail(kRequestWithoutCmd);
    Request request;
    request.cmd = cmd->get<std::string>();
    // Taken over whatever its type; without "args" the request keeps its default.
    if (auto args = object.find("args"); args != object.end()) request.args = *args;
    return request;
}

namespace {

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// Past the string that opens at `at` (its quote).
std::size_t string_end(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') ++at;
        else if (text[at] == '"') return at + 1;
    }
    return text.size();
}

// Past the value that starts at `at`: a string, an array or object (to its closing bracket), or a
// number or literal (to the next delimiter).
std::size_t value_end(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return string_end(text, at);
    if (text[at] == '[' || text[at] == '{') {
        // The first character is an opening bracket, so the depth is at least 1 before any closing
        // one is met. For {"a":[1]} it runs 1, 2, 1, 0 and returns just past the last brace.
        std::size_t depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = string_end(text, at);
                continue;
            }
            ++at;
            if (c == '[' || c == '{') ++depth;
            else if ((c == ']' || c == '}') && --depth == 0) return at;
        }
        return at;
    }
    while (at < text.size() && std::string_view(",]} \t\r\n").find(text[at]) == std::string_view::npos) ++at;
    return at;
}

}  // namespace

// Looks at the members of the outermost object only, since value_end steps over nested ones. The
// result is a view into `text` and must not outlive it.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    std::size_t at = skip_blanks(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    at = skip_blanks(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const std::size_t key_end = string_end(text, at);
        const std::string_view quoted = text.substr(at, key_end - at);
        // A key with an escape in it ("\u0069d") is compared as the reader decodes it.
        bool same = quoted.size() == key.size() + 2 && quoted.substr(1, key.size()) == key;
        if (!same && quoted.find('\\') != std::string_view::npos) {
            const Json decoded = Json::parse(quoted.begin(), quoted.end(), nullptr, false);
            same = decoded.is_string() && decoded.get_ref<const std::string&>() == key;
        }
        at = skip_blanks(text, key_end);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        const std::size_t value_start = skip_blanks(text, at + 1);
        const std::size_t end = value_end(text, value_start);
        // The search goes on after a match, so the last of several equal keys wins, as in the
        // parsed object.
        if (same) found = text.substr(value_start, end - value_start);
        at = skip_blanks(text, end);
        if (at >= text.size() || text[at] != ',') break;
        at = skip_blanks(text, at + 1);
    }
    return found;
}

// A number is returned in the sender's spelling, because parsing and dumping can alter it: 1e2
// would come back as 100.0. `text` must be the line that `object` was parsed from. Strings and
// null are dumped from the parsed value.
std::string request_id_text(std::string_view text, const Json& object) {
    const Json id = request_id(object);
    if (id.is_number())
        if (auto own = member_text(text, "id")) return std::string(*own);
    return id.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gives null for a missing id or one of another type, so that an answer can be formed in either
// case.
Json request_id(const Json& object) {
    if (!object.is_object()) return nullptr;
    auto id = object.find("id");
    if (id == object.end() || !(id->is_string() || id->is_number())) return nullptr;
    return *id;
}

}  // namespace tavro

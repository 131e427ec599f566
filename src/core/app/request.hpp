#pragma once
// One request to the dispatcher as the outside sends it: a JSON object
//   {"cmd": "<name>", "args": {...} (optional)}
// with the fields of its channel beside them (the headless mode's "id", the page's "token").
// The headless mode and the window's bridge read requests the same way.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.hpp"
#include "core/common/result.hpp"

namespace tavro {

// How deep a request's arrays and objects may nest. A real request is three levels deep; the JSON
// reader recurses once per level, so a line of a few hundred thousand brackets would end the
// program on a full stack, with every request that runs.
inline constexpr std::size_t kMaxRequestDepth = 64;

struct Request {
    std::string cmd;
    Json args = Json::object();  // as sent; the command table checks it
};

// Whether the JSON text opens more than `limit` arrays or objects inside one another (brackets in
// strings do not count). Looks at the text only, so it is safe on any input.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// The text as a JSON object, or why it is not one.
Result<Json> parse_request_object(std::string_view text);

// The request an object carries; fails when "cmd" is missing or not a string.
Result<Request> read_request(const Json& object);

// The "id" to echo in the answer: a string or a number as sent, otherwise null (an id is a label,
// never a way to make the answer carry a large or deep value back).
Json request_id(const Json& object);

// The JSON text of the id to echo: a number in its own text as the request wrote it (a JSON
// reader turns 123456789012345678901234567890 into 1.2345678901234568e+29, and a client that
// matches answers by the text would never find its own), a string as request_id has it, else
// "null". `text` is the request that `object` was parsed from.
std::string request_id_text(std::string_view text, const Json& object);

// The text of the value of a member of the JSON object `text` (which must be valid JSON), the last
// one when the key is given twice, as the reader keeps the last; nothing when it has no such member.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

}  // namespace tavro

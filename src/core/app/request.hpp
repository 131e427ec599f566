#pragma once
// One request to the dispatcher as the outside sends it: a JSON object
//   {"cmd": "<name>", "args": {...} (optional)}
// with the fields of its channel beside them (the headless mode's "id", the page's "token").
// The headless mode and the window's bridge read requests the same way.
#include <string>
#include <string_view>

#include "core/common/json.hpp"
#include "core/common/result.hpp"

namespace tavro {

struct Request {
    std::string cmd;
    Json args = Json::object();  // as sent; the command table checks it
};

// The text as a JSON object, or why it is not one.
Result<Json> parse_request_object(std::string_view text);

// The request an object carries; fails when "cmd" is missing or not a string.
Result<Request> read_request(const Json& object);

}  // namespace tavro

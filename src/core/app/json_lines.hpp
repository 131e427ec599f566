#pragma once
// The headless protocol: one JSON request a line in, one JSON answer a line out.
//   {"id": <string or number>, "cmd": "<name>", "args": {...}}
//   {"id": <same>, "ok": true, "result": <JSON>} | {"id": <same>, "ok": false, "error": "<text>"}
// An id of any other type, or none, is answered as null.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/app/command_table.hpp"

namespace tavro {

// Runs the request on the calling thread and returns the answer line (no line break).
std::string answer_request_line(App& app, const CommandTable& table, std::string_view line);

// The answer line for a request that could not be run at all: its id (when it has one) and `message`.
std::string refuse_request_line(std::string_view line, const std::string& message);

// The answer line for a request line longer than `limit` bytes (its id is never read).
std::string overlong_request_line(std::size_t limit);

// Serializes JSON for the outside: invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const Json& value);

}  // namespace tavro

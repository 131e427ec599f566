#pragma once
// The headless protocol: one JSON request a line in, one JSON answer a line out.
//   {"id": <any>, "cmd": "<name>", "args": {...}}
//   {"id": <same>, "ok": true, "result": <JSON>} | {"id": <same>, "ok": false, "error": "<text>"}
#include <string>
#include <string_view>

#include "core/app/command_table.hpp"

namespace tavro {

// Runs the request on the calling thread and returns the answer line (no line break).
std::string answer_request_line(App& app, const CommandTable& table, std::string_view line);

// Serializes JSON for the outside: invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_json(const Json& value);

}  // namespace tavro

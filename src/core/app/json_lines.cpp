/*
 * Turns one request line into one answer line: the line is parsed, its id text taken, the request
 * read and dispatched, and the outcome wrapped. Each failure on the way becomes an answer too.
 */
#include "core/app/json_lines.hpp"

#include <fmt/format.h>

#include "core/app/app_texts.hpp"
#include "core/app/request.hpp"

namespace tavro {

// The indent of -1 keeps the output on one line, as a line protocol needs.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// `id_text` is the id's JSON text, put in as it stands (see request_id_text).
std::string answer(std::string_view id_text, const Result<Json>& outcome) {
    Json out = Json::object();
    out["ok"] = outcome.has_value();
    if (outcome) out["result"] = *outcome;
    else out["error"] = outcome.error();
    // Drops the object's opening brace and puts the id in front: id 7 and
    // {"ok":true,"result":null} give {"id":7,"ok":true,"result":null}.
    return "{\"id\":" + std::string(id_text) + "," + dump_json(out).substr(1);
}

}  // namespace

std::string refuse_request_line(std::string_view line, const std::string& message) {
    auto object = parse_request_object(line);
    return answer(object ? request_id_text(line, *object) : "null", fail(message));
}

std::string overlong_request_line(std::size_t limit) {
    return answer("null", fail(fmt::format(kRequestLineTooLong, limit)));
}

std::string answer_request_line(App& app, const CommandTable& table, std::string_view line) {
    auto object = parse_request_object(line);
    if (!object) return answer("null", tl::unexpected(object.error()));
    // From here on errors carry the caller's id.
    const std::string id = request_id_text(line, *object);
    auto request = read_request(*object);
    if (!request) return answer(id, tl::unexpected(request.error()));
    return answer(id, table.dispatch(app, request->cmd, request->args));
}

}  // namespace tavro

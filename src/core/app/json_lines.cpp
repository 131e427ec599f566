#include "core/app/json_lines.hpp"

#include <fmt/format.h>

#include "core/app/app_texts.hpp"
#include "core/app/request.hpp"

namespace tavro {

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

std::string answer(const Json& id, const Result<Json>& outcome) {
    Json out = Json::object();
    out["id"] = id;
    out["ok"] = outcome.has_value();
    if (outcome) out["result"] = *outcome;
    else out["error"] = outcome.error();
    return dump_json(out);
}

}  // namespace

std::string refuse_request_line(std::string_view line, const std::string& message) {
    auto object = parse_request_object(line);
    return answer(object ? request_id(*object) : Json(nullptr), fail(message));
}

std::string overlong_request_line(std::size_t limit) {
    return answer(nullptr, fail(fmt::format(kRequestLineTooLong, limit)));
}

std::string answer_request_line(App& app, const CommandTable& table, std::string_view line) {
    auto object = parse_request_object(line);
    if (!object) return answer(nullptr, tl::unexpected(object.error()));
    Json id = request_id(*object);
    auto request = read_request(*object);
    if (!request) return answer(id, tl::unexpected(request.error()));
    return answer(id, table.dispatch(app, request->cmd, request->args));
}

}  // namespace tavro

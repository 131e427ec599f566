#include "core/app/json_lines.hpp"

namespace tavro {

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::string answer(const Json& id, const Result<Json>& outcome) {
    Json out = Json::object();
    out["id"] = id;
    out["ok"] = outcome.has_value();
    if (outcome) out["result"] = *outcome;
    else out["error"] = outcome.error();
    return dump_json(out);
}

Json request_id(const Json& request) {
    return request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
}

}  // namespace

std::string refuse_request_line(std::string_view line, const std::string& message) {
    return answer(request_id(Json::parse(line.begin(), line.end(), nullptr, false)), fail(message));
}

std::string answer_request_line(App& app, const CommandTable& table, std::string_view line) {
    Json request = Json::parse(line.begin(), line.end(), nullptr, false);
    if (request.is_discarded()) return answer(nullptr, fail("request is not valid JSON"));
    if (!request.is_object()) return answer(nullptr, fail("request must be a JSON object"));

    Json id = request_id(request);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string())
        return answer(id, fail("request needs \"cmd\" as a string"));
    Json args = request.contains("args") ? request["args"] : Json::object();
    return answer(id, table.dispatch(app, cmd->get<std::string>(), args));
}

}  // namespace tavro

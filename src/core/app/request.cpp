#include "core/app/request.hpp"

namespace tavro {

Result<Json> parse_request_object(std::string_view text) {
    Json object = Json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_discarded()) return fail("request is not valid JSON");
    if (!object.is_object()) return fail("request must be a JSON object");
    return object;
}

Result<Request> read_request(const Json& object) {
    auto cmd = object.find("cmd");
    if (cmd == object.end() || !cmd->is_string()) return fail("request needs \"cmd\" as a string");
    Request request;
    request.cmd = cmd->get<std::string>();
    if (auto args = object.find("args"); args != object.end()) request.args = *args;
    return request;
}

}  // namespace tavro

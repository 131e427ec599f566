#include "core/app/request.hpp"

#include <fmt/format.h>

#include "core/app/app_texts.hpp"

namespace tavro {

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
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

Result<Json> parse_request_object(std::string_view text) {
    if (nested_deeper_than(text, kMaxRequestDepth)) return fail(fmt::format(kRequestTooDeep, kMaxRequestDepth));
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
    if (auto args = object.find("args"); args != object.end()) request.args = *args;
    return request;
}

Json request_id(const Json& object) {
    if (!object.is_object()) return nullptr;
    auto id = object.find("id");
    if (id == object.end() || !(id->is_string() || id->is_number())) return nullptr;
    return *id;
}

}  // namespace tavro

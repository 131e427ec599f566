#include "core/webview/bridge_protocol.hpp"

#include <cstdio>
#include <random>

#include "core/app/json_lines.hpp"
#include "core/app/request.hpp"

namespace tavro {

std::string new_bridge_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

std::string bridge_script(const Json& page_values, std::string_view token) {
    // The message handler is visible to every frame of the view; only messages carrying the token,
    // which lives in this closure alone, are served. What the closure uses is captured at document
    // start, before any other script could replace it. A rejection carries exactly the command's
    // message text, never an Error wrapper.
    return std::string("(() => {\n") + "  const values = " + dump_json(page_values) +
           ";\n"
           "  const token = " +
           dump_json(Json(std::string(token))) +
           ";\n"
           "  const handler = window.webkit.messageHandlers." +
           kBridgeHandlerName +
           ";\n"
           "  const post = handler.postMessage.bind(handler);\n"
           "  const stringify = JSON.stringify, parse = JSON.parse;\n"
           "  values.invoke = (cmd, args) =>\n"
           "    post(stringify({ token, cmd, args: args ?? {} })).then(\n"
           "      (text) => parse(text),\n"
           "      (error) => { throw (error && typeof error.message === 'string') ? error.message : String(error); });\n"
           "  window.__TAVRO__ = Object.freeze(values);\n"
           "})();\n";
}

bool bridge_token_matches(std::string_view offered, std::string_view token) {
    if (offered.size() != token.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(offered[i] ^ token[i]);
    return differ == 0;
}

Result<std::string> answer_page_message(App& app, const CommandTable& table, std::string_view message,
                                        std::string_view token) {
    auto object = parse_request_object(message);
    if (!object) return fail(kBridgeRefused);
    auto offered = object->find("token");
    if (offered == object->end() || !offered->is_string() ||
        !bridge_token_matches(offered->get_ref<const std::string&>(), token))
        return fail(kBridgeRefused);
    return run_page_request(app, table, *object);
}

Result<std::string> run_page_request(App& app, const CommandTable& table, const Json& object) {
    TAVRO_TRY(const Request request, read_request(object));
    TAVRO_TRY(const Json outcome, table.dispatch(app, request.cmd, request.args));
    return dump_json(outcome);
}

}  // namespace tavro

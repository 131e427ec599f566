/*
 * Builds a drag event's detail and the script that dispatches it; the dumped JSON stands in the
 * script as an object literal.
 */
#include "core/webview/drop_events.hpp"

#include "core/app/json_lines.hpp"

namespace tavro {

Json drop_event(const char* type, const std::vector<std::string>& paths) {
    Json detail = Json::object();
    detail["type"] = type;
    detail["paths"] = paths;
    return detail;
}

std::string drop_event_script(const Json& detail) {
    return "window.dispatchEvent(new CustomEvent('tavro-dragdrop', { detail: " + dump_json(detail) + " }));";
}

}  // namespace tavro

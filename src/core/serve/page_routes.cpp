/*
 * Chooses the answer to each request of the page. refuse_before_body judges the head; an admitted
 * request then goes, as streams_body tells, either to answer_streamed_request, which pulls the
 * body in pieces, or to answer_page_request, which gets it whole. Both work on the shared
 * PageSite, running commands on its app and recording signs of the page in its activity. A path
 * outside the route table is looked up among the page's files.
 */
#include "core/serve/page_routes.hpp"

#include "core/app/first_frame.hpp"
#include "core/app/json_lines.hpp"
#include "core/app/request.hpp"
#include "core/common/path_text.hpp"
#include "core/serve/page_access.hpp"
#include "core/serve/page_files.hpp"
#include "core/webview/bridge_protocol.hpp"
#include "core/webview/page_resources.hpp"
#include "core/webview/page_values.hpp"

namespace tavro {
namespace {

struct Route {
    std::string_view method;
    std::string_view path;
    std::size_t body_limit;
};

constexpr Route kRoutes[] = {
    {"GET", "/values", 0},
    {"POST", "/invoke", kMaxInvokeBytes},
    {"POST", "/upload", kMaxUploadBytes},
    {"POST", "/bye", 0},
};

// Matches the path only, not the method. A null result means a page file, which is served without
// the secret.
const Route* find_route(std::string_view path) {
    for (const Route& route : kRoutes)
        if (route.path == path) return &route;
    return nullptr;
}

// The result is pasted in unescaped, so it must already be valid JSON.
std::string ok_json(std::string_view result_json) {
    return "{\"ok\":true,\"result\":" + std::string(result_json) + "}";
}

std::string failed_json(const std::string& error) {
    // Built as a Json object so that quotes and backslashes in the error text get escaped.
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = error;
    return dump_json(out);
}

HttpAnswer page_file_answer(PageSite& site, std::string_view path) {
    auto resource = page_resource_path(path);
    auto file = resource ? find_page_file(*resource) : std::nullopt;
    if (!file) return text_answer(404, "not found");
    HttpAnswer answer{200, page_content_type(*resource), std::string(file->bytes)};
    // The page arrives with the device screen already in it, as in the window.
    if (*resource == std::string(kPageResourceRoot) + kPageIndexPath)
        if (auto png = current_screen_png(site.app)) answer.body = page_with_screen(answer.body, *png);
    return answer;
}

HttpAnswer invoke_answer(PageSite& site, std::string_view body) {
    auto object = parse_request_object(body);
    if (!object) return json_answer(failed_json(object.error()));
    auto outcome = run_page_request(site.app, site.table, *object);
    // A failed command still goes out with status 200; the page learns of the failure from "ok" in
    // the body.
    return json_answer(outcome ? ok_json(*outcome) : failed_json(outcome.error()));
}

HttpAnswer upload_answer(const fs::path& saved) {
    Json result = Json::object();
    result["path"] = path_text(saved);
    return json_answer(ok_json(dump_json(result)));
}

}  // namespace

std::optional<HttpAnswer> refuse_before_body(PageSite& site, const HttpRequest& request) {
    std::string_view path = request.path();
    const Route* route = find_route(path);
    // Access is judged before method and size, so a request without the secret gets 403 on a
    // listed route whatever else is wrong with it.
    if (auto refusal = access_refusal(request, site.authorities, site.token, route != nullptr))
        return text_answer(403, *refusal);
    if (!route) {
        if (request.method != "GET") return text_answer(405, "method not allowed");
        if (request.content_length > 0) return text_answer(413, "a GET has no body");
        return std::nullopt;
    }
    if (request.method != route->method) return text_answer(405, "method not allowed");
    // A body of exactly the limit passes. For /values and /bye the limit is 0, so a single byte is
    // refused.
    if (request.content_length > route->body_limit)
        return text_answer(413, "request body larger than " + std::to_string(route->body_limit) + " bytes");
    return std::nullopt;
}

// Checks neither method nor secret, so refuse_before_body must have let the request through first.
// An upload must not come here: it would be run as a command by the last line.
HttpAnswer answer_page_request(PageSite& site, const HttpRequest& request, std::string_view body) {
    std::string_view path = request.path();
    if (!find_route(path)) return page_file_answer(site, path);
    const auto now = PageActivity::Clock::now();
    if (path == "/bye") {
        // Must not be followed by note_request, which would clear the goodbye and bring back the
        // longer wait.
        site.activity.note_goodbye(now);
        return json_answer(ok_json("null"));
    }
    site.activity.note_request(now);
    if (path == "/values") return json_answer(dump_json(page_values(site.app)));
    return invoke_answer(site, body);
}

bool carries_secret(const PageSite& site, const HttpRequest& request) {
    auto offered = request.field(kPageTokenField);
    return offered && bridge_token_matches(*offered, site.token);
}

bool streams_body(const HttpRequest& request) { return request.path() == "/upload"; }

std::optional<HttpAnswer> answer_streamed_request(PageSite& site, const HttpRequest& request,
                                                  const BodyReader& body) {
    site.activity.note_request(PageActivity::Clock::now());
    auto file = site.uploads.create(upload_file_name(request.field("x-tavro-file-name").value_or("")));
    std::optional<std::string> failure;
    // Set whenever there is no open file, which keeps the loop below from writing to one.
    if (!file) failure = file.error();
    char piece[16384];
    // Read to its end even when the file failed, so that the answer reaches a client still
    // sending (it would otherwise meet a reset).
    for (;;) {
        auto got = body(piece, sizeof piece);
        // Leaves without finish(), so a body cut short is never reported as saved.
        if (!got) return std::nullopt;
        if (*got == 0) break;
        // Later pieces are read and dropped, and the first error is the one reported.
        if (failure) continue;
        if (auto written = file->write(std::string_view(piece, *got)); !written) failure = written.error();
    }
    if (failure) return json_answer(failed_json(*failure));
    auto saved = file->finish();
    if (!saved) return json_answer(failed_json(saved.error()));
    return upload_answer(*saved);
}

}  // namespace tavro

#pragma once
// What the page server answers to each request of the page:
//   GET  /..., the page's files            (anyone who names the right Host)
//   GET  /values  window.__TAVRO__'s values (snapshot path, manifest URL, ...)
//   POST /invoke  {"cmd", "args"} -> {"ok": true, "result": ...} | {"ok": false, "error": "..."}
//   POST /upload  a dropped file's bytes, its name in X-Tavro-File-Name -> {"ok", "result": {"path"}}
//   POST /bye     the page is going away
// Everything but the files needs the secret in X-Tavro-Token (see page_access.hpp).
#include <cstddef>
#include <string>
#include <string_view>

#include "core/app/command_table.hpp"
#include "core/serve/http_answer.hpp"
#include "core/serve/http_request.hpp"
#include "core/serve/page_activity.hpp"
#include "core/serve/uploads.hpp"

namespace tavro {

// A command request is a small JSON object; a megabyte is far more than any takes.
inline constexpr std::size_t kMaxInvokeBytes = 1024 * 1024;

struct PageSite {
    App& app;
    const CommandTable& table;
    std::string authority;  // "127.0.0.1:PORT", what Host and Origin must name
    std::string token;
    UploadFolder& uploads;
    PageActivity& activity;
};

// The answer to a request whose head was read, before its body is: a refusal (Host, Origin,
// secret, unknown path or method, a body above the path's limit), or nothing when the body may
// be read and the request answered.
std::optional<HttpAnswer> refuse_before_body(PageSite& site, const HttpRequest& request);

// The answer to an admitted request and its body.
HttpAnswer answer_page_request(PageSite& site, const HttpRequest& request, std::string_view body);

}  // namespace tavro

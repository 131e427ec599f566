#pragma once
// What the page server answers to each request of the page:
//   GET  /..., the page's files            (anyone who names the right Host)
//   GET  /values  window.__TAVRO__'s values (snapshot path, manifest URL, ...)
//   POST /invoke  {"cmd", "args"} -> {"ok": true, "result": ...} | {"ok": false, "error": "..."}
//   POST /upload  a dropped file's bytes, its name in X-Tavro-File-Name -> {"ok", "result": {"path"}}
//   POST /bye     the page is going away
// Everything but the files needs the secret in X-Tavro-Token (see page_access.hpp).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    std::vector<std::string> authorities;  // what Host may name, the page's own first ("127.0.0.1:PORT")
    std::string token;
    UploadFolder& uploads;
    PageActivity& activity;
};

// The answer to a request whose head was read, before its body is: a refusal (Host, Origin,
// secret, unknown path or method, a body above the path's limit), or nothing when the body may
// be read and the request answered.
std::optional<HttpAnswer> refuse_before_body(PageSite& site, const HttpRequest& request);

// Whether the request carries the page's secret (see page_access.hpp).
bool carries_secret(const PageSite& site, const HttpRequest& request);

// The answer to an admitted request and its body, read whole (at most kMaxInvokeBytes).
HttpAnswer answer_page_request(PageSite& site, const HttpRequest& request, std::string_view body);

// The next piece of a request's body, at most `most` bytes into `into`; 0 once the body is all
// read. Fails when the client went away or fell silent.
using BodyReader = std::function<Result<std::size_t>(char* into, std::size_t most)>;

// Whether an admitted request's body goes to a file as it arrives (an upload) instead of into
// memory; such a request is answered by answer_streamed_request.
bool streams_body(const HttpRequest& request);

// Writes an upload's body to its file piece by piece. Nothing when the body never came whole
// (the file is then removed): there is nobody to answer.
std::optional<HttpAnswer> answer_streamed_request(PageSite& site, const HttpRequest& request,
                                                  const BodyReader& body);

}  // namespace tavro

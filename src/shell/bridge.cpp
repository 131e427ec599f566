#include "shell/bridge.hpp"

#include <cstdio>
#include <random>
#include <string>

#include "core/app/json_lines.hpp"

namespace tavro {
namespace {

constexpr const char* kHandlerName = "tavro";
constexpr const char* kRefused = "commands are accepted only from the simulator's own page";

// 128 random bits as hex: the page's proof that a message comes from its own invoke.
std::string new_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

}  // namespace

struct Bridge::Job {
    Bridge* bridge;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string request;
    Result<Json> outcome = Json(nullptr);
};

std::string bridge_script(const Json& page_values, const std::string& token) {
    // The message handler is visible to every frame of the view; only messages carrying the token,
    // which lives in this closure alone, are served. What the closure uses is captured at document
    // start, before any other script could replace it. A rejection carries exactly the command's
    // message text, never an Error wrapper.
    return "(() => {\n"
           "  const values = " + dump_json(page_values) + ";\n"
           "  const token = " + dump_json(Json(token)) + ";\n"
           "  const handler = window.webkit.messageHandlers." + kHandlerName + ";\n"
           "  const post = handler.postMessage.bind(handler);\n"
           "  const stringify = JSON.stringify, parse = JSON.parse;\n"
           "  values.invoke = (cmd, args) =>\n"
           "    post(stringify({ token, cmd, args: args ?? {} })).then(\n"
           "      (text) => parse(text),\n"
           "      (error) => { throw (error && typeof error.message === 'string') ? error.message : String(error); });\n"
           "  window.__TAVRO__ = Object.freeze(values);\n"
           "})();\n";
}

void Bridge::install(WebKitUserContentManager* manager, const Json& page_values) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::tavro", G_CALLBACK(on_message),
                     this);
    token_ = new_token();
    std::string source = bridge_script(page_values, token_);
    // Only the app's own page, in the top frame, ever receives the script (and so the token).
    const char* const pages[] = {"tavro://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        pages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* job = new Job{static_cast<Bridge*>(self), webkit_script_message_reply_ref(reply),
                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        job->request = text;
        g_free(text);
    }
    job->bridge->start(job);
    return TRUE;
}

void Bridge::start(Job* job) {
    // One thread per invocation: a slow command (a port listing, a manifest fetch)
    // never holds up the next tick.
    auto started = jobs_.start([job] {
        Bridge& self = *job->bridge;
        Json request = Json::parse(job->request, nullptr, false);
        auto token = request.is_object() ? request.find("token") : request.end();
        auto cmd = request.is_object() ? request.find("cmd") : request.end();
        if (token == request.end() || !token->is_string() ||
            !same_text(token->get_ref<const std::string&>(), self.token_)) {
            job->outcome = fail(kRefused);
        } else if (cmd == request.end() || !cmd->is_string()) {
            job->outcome = fail("invalid request from the page");
        } else {
            Json args = request.contains("args") ? request["args"] : Json::object();
            job->outcome = self.table_.dispatch(self.app_, cmd->get<std::string>(), args);
        }
        g_idle_add_full(G_PRIORITY_DEFAULT, on_answer, job, nullptr);
    });
    // Without a thread this one invocation fails (we are on the main thread: answer now).
    if (!started) {
        job->outcome = fail(started.error());
        on_answer(job);
    }
}

gboolean Bridge::on_answer(gpointer data) {
    auto* job = static_cast<Job*>(data);
    // A page that reloaded or closed meanwhile owns no promise any more; WebKit drops
    // the reply itself, so answering is always safe.
    if (job->outcome) {
        std::string text = dump_json(*job->outcome);
        JSCValue* value = jsc_value_new_string(job->context, text.c_str());
        webkit_script_message_reply_return_value(job->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(job->reply, job->outcome.error().c_str());
    }
    webkit_script_message_reply_unref(job->reply);
    g_object_unref(job->context);
    delete job;
    return G_SOURCE_REMOVE;
}

bool Bridge::wait_idle(std::chrono::milliseconds limit) { return jobs_.wait_idle(limit); }

}  // namespace tavro

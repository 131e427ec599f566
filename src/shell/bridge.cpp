#include "shell/bridge.hpp"

#include <string>

#include "core/webview/bridge_protocol.hpp"
#include "core/webview/page_resources.hpp"

namespace tavro {

struct Bridge::Job {
    Bridge* bridge;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string request;
    Result<std::string> outcome = std::string();
};

void Bridge::install(WebKitUserContentManager* manager, const Json& page_values) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
    token_ = new_bridge_token();
    std::string source = bridge_script(page_values, token_);
    // Only the app's own page, in the top frame, ever receives the script (and so the token).
    const char* const pages[] = {kPageUriPattern, nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* job = new Job{static_cast<Bridge*>(self),
                        webkit_script_message_reply_ref(reply),
                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                        {}};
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
        job->outcome = answer_page_message(self.app_, self.table_, job->request, self.token_);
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
        JSCValue* value = jsc_value_new_string(job->context, job->outcome->c_str());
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

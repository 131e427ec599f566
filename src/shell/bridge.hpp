#pragma once
// The page's invoke(cmd, args) over WebKitGTK: a script message handler with reply. Commands run
// on worker threads; answers go back to the page on the main thread. What a message means and
// how it is answered is the platform-neutral bridge protocol; this is the carriage.
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "core/app/command_table.hpp"
#include "core/common/detached_jobs.hpp"
#include "core/common/json.hpp"

namespace tavro {

class Bridge {
public:
    Bridge(App& app, const CommandTable& table) : app_(app), table_(table) {}
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registers the handler and the document-start script that defines
    // window.__TAVRO__ = {...values, invoke}. Call before the view loads. Messages that do not
    // come through that invoke (other frames, other documents) are refused.
    void install(WebKitUserContentManager* manager, const Json& page_values);

    // Waits until no command is running, at most `limit`; false when one still runs.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    struct Job;
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_answer(gpointer job);
    void start(Job* job);

    App& app_;
    const CommandTable& table_;
    DetachedJobs jobs_;
    std::string token_;
};

}  // namespace tavro

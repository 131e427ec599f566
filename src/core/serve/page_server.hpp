#pragma once
// The page served to the user's own browser: an HTTP/1.1 server on one address of this machine
// (loopback unless asked otherwise), with a thread for each connection, bounded in number and
// time, so a client that never finishes its request holds up nobody else.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/app/command_table.hpp"
#include "core/common/result.hpp"
#include "core/serve/listen_address.hpp"
#include "core/serve/page_activity.hpp"

namespace tavro {

class TcpSocket;

struct PageServerLimits {
    std::size_t connections = 96;  // open at once; one more is answered 503 and closed
    // A request's head must arrive whole within this, and a connection with no next request is
    // closed after it.
    std::chrono::milliseconds head_time = std::chrono::seconds(10);
    // Each read of a body must bring something within this.
    std::chrono::milliseconds body_read_time = std::chrono::seconds(10);
    PageActivity::Limits page;
};

class PageServer {
public:
    // Listens at once (so the address can be shown before serving starts) with a fresh secret.
    static Result<std::unique_ptr<PageServer>> listen(App& app, const CommandTable& table,
                                                      const ListenAddress& address, PageServerLimits limits = {});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // "http://127.0.0.1:PORT/#token=SECRET": the secret travels in the fragment, which a browser
    // never sends in a request.
    std::string page_url() const;

    // Serves until stop() is called or, once a page has come, the last page has gone (never while a
    // real flash runs). Fails only when the listening socket does. `on_page_came` is called once,
    // on this thread, soon after the first request that carried the secret.
    Result<void> run(const std::function<void()>& on_page_came = {});

    // Ends run() within a fraction of a second; safe from any thread.
    void stop() { stopping_ = true; }

private:
    struct State;
    explicit PageServer(std::unique_ptr<State> state);
    void serve_connection(TcpSocket& socket);

    std::unique_ptr<State> state_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tavro

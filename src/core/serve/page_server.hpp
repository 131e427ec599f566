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
    // Open at once. When all are taken, a new connection takes the place of the one that has
    // waited longest for its request (a client that opened it and sent nothing whole), one that
    // never carried the secret first; when every one is busy with a request, it is answered 503.
    std::size_t connections = 96;
    // Of those, kept for requests that carry the page's secret: requests without it (the page's
    // files, anything refused) are served on the others only, so clients that never learnt the
    // secret cannot keep the page's own commands out.
    std::size_t secret_share = 32;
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
    struct Connection;
    explicit PageServer(std::unique_ptr<State> state);
    // Admits a new connection, making room when all are taken; false when none could be made.
    bool admit(TcpSocket& socket);
    void serve_connection(TcpSocket& socket);

    std::unique_ptr<State> state_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tavro

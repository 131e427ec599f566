#include "core/serve/page_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "core/common/detached_jobs.hpp"
#include "core/platform/socket.hpp"
#include "core/serve/http_request.hpp"
#include "core/serve/page_routes.hpp"
#include "core/serve/serve_texts.hpp"
#include "core/serve/uploads.hpp"
#include "core/webview/bridge_protocol.hpp"

namespace tavro {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kAcceptWait{200};

milliseconds left_until(Clock::time_point deadline) {
    return std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

bool real_flash_running(App& app) {
    auto state = app.state.lock();
    return state && (*state)->flash.running() && (*state)->flash.real();
}

}  // namespace

// What the server knows of one open connection, kept under State::mutex.
struct PageServer::Connection {
    // Waiting for a request's head (a fresh connection, or one kept alive between requests), and
    // since when: the connections that may give way to a new one.
    bool waiting = true;
    Clock::time_point since = Clock::now();
    bool trusted = false;           // a request on it carried the secret
    bool serving_stranger = false;  // busy with a request that does not carry it
    bool evicted = false;           // told to end to make room; no longer counted
};

struct PageServer::State {
    App& app;
    const CommandTable& table;
    TcpListener listener;
    ListenAddress address;
    PageServerLimits limits;
    std::string token = new_bridge_token();
    UploadFolder uploads;
    PageActivity activity;
    std::mutex mutex;
    // Connections being served, so the end can wake them and a full server can make room.
    std::map<TcpSocket*, Connection> open;
    std::size_t evicted = 0;    // of `open`, told to end
    std::size_t strangers = 0;  // of `open`, serving_stranger
    DetachedJobs jobs;
    PageSite site{app, table, page_authorities(address.host, listener.port()), token, uploads, activity};

    State(App& a, const CommandTable& t, TcpListener l, ListenAddress ad, PageServerLimits li)
        : app(a), table(t), listener(std::move(l)), address(std::move(ad)), limits(li) {}

    // Called with `mutex` held.
    std::size_t counted() const { return open.size() - evicted; }
    void set_stranger(Connection& connection, bool stranger) {
        if (connection.serving_stranger == stranger) return;
        connection.serving_stranger = stranger;
        stranger ? ++strangers : --strangers;
    }
};

PageServer::PageServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

PageServer::~PageServer() {
    stopping_ = true;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [socket, connection] : state_->open) socket->shutdown();
    }
    // Woken connections end at once; a command being answered is waited for.
    state_->jobs.wait_idle();
}

Result<std::unique_ptr<PageServer>> PageServer::listen(App& app, const CommandTable& table,
                                                       const ListenAddress& address, PageServerLimits limits) {
    auto listener = TcpListener::listen(address.host, address.port);
    if (!listener)
        return fail(
            fmt::format(kPageServerCannotListen, url_authority(address.host, address.port), listener.error()));
    auto state = std::make_unique<State>(app, table, std::move(*listener), address, limits);
    return std::unique_ptr<PageServer>(new PageServer(std::move(state)));
}

std::string PageServer::page_url() const {
    return "http://" + state_->site.authorities.front() + "/#token=" + state_->token;
}

bool PageServer::admit(TcpSocket& socket) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.counted() >= s.limits.connections) {
        // The connection waiting longest for a request gives way, one that never showed the
        // secret before one that did (a page between two requests, which simply reconnects).
        Connection* oldest = nullptr;
        TcpSocket* oldest_socket = nullptr;
        for (auto& [open_socket, connection] : s.open) {
            if (!connection.waiting || connection.evicted) continue;
            if (!oldest ||
                std::pair(connection.trusted, connection.since) < std::pair(oldest->trusted, oldest->since)) {
                oldest = &connection;
                oldest_socket = open_socket;
            }
        }
        if (!oldest) return false;
        oldest->evicted = true;
        ++s.evicted;
        oldest_socket->shutdown();
    }
    s.open.emplace(&socket, Connection{});
    return true;
}

Result<void> PageServer::run(const std::function<void()>& on_page_came) {
    State& s = *state_;
    bool page_came = false;
    while (!stopping_) {
        auto accepted = s.listener.accept(kAcceptWait);
        if (!accepted) return fail(fmt::format(kPageServerStopped, accepted.error()));
        if (*accepted) {
            auto holder = std::make_shared<TcpSocket>(std::move(**accepted));
            if (!admit(*holder)) {
                holder->set_timeouts(milliseconds(1000), milliseconds(1000));
                (void)holder->write_all(http_answer_bytes(text_answer(503, "too many connections"), false));
                continue;
            }
            auto started = s.jobs.start([this, holder] { serve_connection(*holder); });
            if (!started) {
                std::lock_guard lock(s.mutex);
                if (s.open.at(holder.get()).evicted) --s.evicted;
                s.open.erase(holder.get());
            }
        }
        if (!page_came && s.activity.page_came()) {
            page_came = true;
            if (on_page_came) on_page_came();
        }
        if (s.activity.all_gone(Clock::now(), s.limits.page) && !real_flash_running(s.app)) break;
    }
    s.listener.close();
    return {};
}

void PageServer::serve_connection(TcpSocket& socket) {
    State& s = *state_;
    std::string buffer;
    char chunk[16384];
    for (bool keep_alive = true; keep_alive && !stopping_;) {
        {
            std::lock_guard lock(s.mutex);
            Connection& connection = s.open.at(&socket);
            s.set_stranger(connection, false);
            connection.waiting = true;
            connection.since = Clock::now();
        }
        // The head: whole within head_time, whatever pace the bytes come at.
        const auto deadline = Clock::now() + s.limits.head_time;
        std::optional<std::size_t> head_end;
        bool refused = false;
        while (!(head_end = request_head_end(buffer))) {
            if (buffer.size() > kMaxRequestHeadBytes) {
                (void)socket.write_all(http_answer_bytes(text_answer(431, kRequestHeadTooLarge), false));
                refused = true;
                break;
            }
            if (Clock::now() >= deadline) break;
            socket.set_timeouts(left_until(deadline), s.limits.body_read_time);
            auto got = socket.read(chunk, sizeof chunk);
            if (!got || *got == 0) break;
            buffer.append(chunk, *got);
        }
        if (!head_end || refused) break;
        if (*head_end > kMaxRequestHeadBytes) {
            (void)socket.write_all(http_answer_bytes(text_answer(431, kRequestHeadTooLarge), false));
            break;
        }
        auto request = parse_request_head(std::string_view(buffer).substr(0, *head_end));
        if (!request) {
            (void)socket.write_all(http_answer_bytes(text_answer(400, request.error()), false));
            break;
        }
        buffer.erase(0, *head_end);
        keep_alive = request->keep_alive;
        {
            // Busy from here on: no longer one to give way. A request without the secret is served
            // only while connections are left beside the share kept for the secret.
            std::lock_guard lock(s.mutex);
            Connection& connection = s.open.at(&socket);
            if (connection.evicted) break;
            connection.waiting = false;
            if (carries_secret(s.site, *request)) {
                connection.trusted = true;
            } else {
                const std::size_t others =
                    s.limits.connections - std::min(s.limits.secret_share, s.limits.connections);
                if (s.strangers >= others) refused = true;
                else s.set_stranger(connection, true);
            }
        }
        if (refused) {
            (void)socket.write_all(http_answer_bytes(text_answer(503, "too many connections"), false));
            break;
        }
        if (auto refusal = refuse_before_body(s.site, *request)) {
            // The body, if any, was not read: the connection cannot carry another request.
            (void)socket.write_all(http_answer_bytes(*refusal, false));
            break;
        }
        const std::size_t length = request->content_length;
        socket.set_timeouts(s.limits.body_read_time, s.limits.body_read_time);
        if (streams_body(*request)) {
            // What came with the head first, then the socket, never past the body's end.
            std::size_t left = length;
            auto read_body = [&](char* into, std::size_t most) -> Result<std::size_t> {
                most = std::min(most, left);
                if (most == 0) return std::size_t(0);
                std::size_t got = std::min(most, buffer.size());
                if (got > 0) {
                    std::copy_n(buffer.data(), got, into);
                    buffer.erase(0, got);
                } else {
                    TAVRO_TRY(got, socket.read(into, most));
                    if (got == 0) return fail("the client went away");
                }
                left -= got;
                return got;
            };
            auto answer = answer_streamed_request(s.site, *request, read_body);
            // The upload's answer ends the connection: a failed one may leave its body unread.
            if (answer) (void)socket.write_all(http_answer_bytes(*answer, false));
            break;
        }
        bool whole = true;
        while (buffer.size() < length) {
            auto got = socket.read(chunk, std::min(sizeof chunk, length - buffer.size()));
            if (!got || *got == 0) {
                whole = false;
                break;
            }
            buffer.append(chunk, *got);
        }
        if (!whole) break;
        std::string body = buffer.substr(0, length);
        buffer.erase(0, length);
        HttpAnswer answer = answer_page_request(s.site, *request, body);
        if (!socket.write_all(http_answer_bytes(answer, keep_alive))) break;
    }
    std::lock_guard lock(s.mutex);
    auto found = s.open.find(&socket);
    s.set_stranger(found->second, false);
    if (found->second.evicted) --s.evicted;
    s.open.erase(found);
}

}  // namespace tavro

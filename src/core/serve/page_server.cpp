#include "core/serve/page_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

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
    std::set<TcpSocket*> open;  // connections being served, so the end can wake them
    DetachedJobs jobs;
    PageSite site{app, table, url_authority(address.host, listener.port()), token, uploads, activity};

    State(App& a, const CommandTable& t, TcpListener l, ListenAddress ad, PageServerLimits li)
        : app(a), table(t), listener(std::move(l)), address(std::move(ad)), limits(li) {}
};

PageServer::PageServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

PageServer::~PageServer() {
    stopping_ = true;
    {
        std::lock_guard lock(state_->mutex);
        for (TcpSocket* socket : state_->open) socket->shutdown();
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
    return "http://" + state_->site.authority + "/#token=" + state_->token;
}

Result<void> PageServer::run(const std::function<void()>& on_page_came) {
    State& s = *state_;
    bool page_came = false;
    while (!stopping_) {
        auto accepted = s.listener.accept(kAcceptWait);
        if (!accepted) return fail(fmt::format(kPageServerStopped, accepted.error()));
        if (*accepted) {
            TcpSocket socket = std::move(**accepted);
            bool full;
            {
                std::lock_guard lock(s.mutex);
                full = s.open.size() >= s.limits.connections;
            }
            if (full) {
                socket.set_timeouts(milliseconds(1000), milliseconds(1000));
                (void)socket.write_all(http_answer_bytes(text_answer(503, "too many connections"), false));
                continue;
            }
            auto holder = std::make_shared<TcpSocket>(std::move(socket));
            {
                std::lock_guard lock(s.mutex);
                s.open.insert(holder.get());
            }
            auto started = s.jobs.start([this, holder] { serve_connection(*holder); });
            if (!started) {
                std::lock_guard lock(s.mutex);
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
        if (auto refusal = refuse_before_body(s.site, *request)) {
            // The body, if any, was not read: the connection cannot carry another request.
            (void)socket.write_all(http_answer_bytes(*refusal, false));
            break;
        }
        const std::size_t length = request->content_length;
        bool whole = true;
        socket.set_timeouts(s.limits.body_read_time, s.limits.body_read_time);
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
    s.open.erase(&socket);
}

}  // namespace tavro

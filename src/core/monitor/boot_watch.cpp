/*
 * Opens a serial port through a MonitorSession on a separate thread, resets the board into its
 * application and scans the device's lines for the start text. One deadline covers both getting
 * the port open and seeing that text. The outcome is stored under mutex_ before done runs, so the
 * callback finds result() filled; until then result() is empty. cancel() sets a flag that both
 * loops check once per pass, and a cancelled watch still stores a result and calls done.
 */
#include "core/monitor/boot_watch.hpp"

#include "core/common/text.hpp"
#include "core/monitor/monitor_session.hpp"

namespace tavro {
namespace {

// The value after "Project name:" / "App version:" in a log line, trimmed.
std::optional<std::string> field_after(const std::string& line, const char* label) {
    const auto at = line.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::string(trim_space(std::string_view(line).substr(at + std::char_traits<char>::length(label))));
}

}  // namespace

void take_app_description(const std::string& line, BootResult& result) {
    if (auto project = field_after(line, "Project name:")) result.project = *project;
    if (auto version = field_after(line, "App version:")) result.version = *version;
}

std::shared_ptr<BootWatch> BootWatch::start(std::string port, std::uint32_t baud, BootCheck check,
                                            std::function<void()> done) {
    std::shared_ptr<BootWatch> watch(new BootWatch());
    // The thread works on a raw pointer, not a shared one, so it does not keep the watch alive;
    // the destructor cancels and joins instead.
    watch->thread_ = std::thread([raw = watch.get(), port = std::move(port), baud, check = std::move(check),
                                  done = std::move(done)]() mutable {
        raw->run(std::move(port), baud, std::move(check), std::move(done));
    });
    return watch;
}

BootWatch::~BootWatch() {
    cancel();
    if (thread_.joinable()) {
        // Taken when the last owner lets go of the watch on its own thread, for instance inside
        // done: a thread cannot join itself.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
}

void BootWatch::cancel() {
    std::lock_guard guard(mutex_);
    cancelled_ = true;
}

std::optional<BootResult> BootWatch::result() const {
    std::lock_guard guard(mutex_);
    return result_;
}

void BootWatch::run(std::string port, std::uint32_t baud, BootCheck check, std::function<void()> done) {
    BootResult result;
    const auto deadline = std::chrono::steady_clock::now() + check.limit;
    // The port may take a moment to come back after esptool's reset (a native USB port
    // re-enumerates): tried again until the limit.
    std::shared_ptr<MonitorSession> session;
    while (!session) {
        MonitorOptions options;
        options.port = port;
        options.baud = baud;
        options.capacity = 4096;
        auto started = MonitorSession::start(std::move(options));
        if (started) {
            session = std::move(*started);
            break;
        }
        result.error = started.error();
        {
            std::lock_guard guard(mutex_);
            if (cancelled_) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (session) {
        // Drops the message of earlier failed attempts, so a watch that opened the port but saw no
        // start line ends with booted false and an empty error.
        result.error.clear();
        (void)session->reset(ResetMode::Run);
        std::uint64_t seen = 0;
        while (!result.booted && std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard guard(mutex_);
                if (cancelled_) break;
            }
            session->wait_after(seen, std::chrono::milliseconds(100));
            for (const MonitorLine& line : session->lines_after(seen, 4096).lines) {
                seen = line.seq;
                // The session's own event lines share the same numbering, so seen moves past them
                // before they are skipped.
                if (line.kind != LineKind::Device) continue;
                take_app_description(line.text, result);
                if (line.text.find(check.start_line) != std::string::npos) result.booted = true;
            }
        }
        session->stop();
    }
    {
        std::lock_guard guard(mutex_);
        result_ = std::move(result);
    }
    if (done) done();
}

}  // namespace tavro

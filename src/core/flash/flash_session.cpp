#include "core/flash/flash_session.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/flash/esptool.hpp"
#include "core/common/lossy_utf8.hpp"
#include "core/firmware/path_text.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

void start_common(FlashSession& session, const std::string& path, const std::string& port,
                  const std::string& mode, FlashClock::time_point now) {
    session.name = firmware_file_name(path);
    session.path = path;
    session.port = port;
    session.mode = mode;
    session.started_at = now;
    session.exit_code->store(-1);
    session.active = true;
    session.running = true;
}

void finish_real(FlashSession& session) {
    session.running = false;
    const std::int32_t code = session.exit_code->load();
    session.ok = code == 0;
    session.failed = code != 0;
    if (session.ok) {
        session.stage = "完成";
        session.progress = 100;
        session.logs.emplace_back("Flash complete. TAVRO is ready.");
    } else {
        session.stage = "烧录失败";
        session.logs.push_back(fmt::format("esptool 退出码 {}，烧录未成功。", code));
    }
}

void advance_real(FlashSession& session) {
    // The flag first: every line queued before esptool's end was published is
    // then drained below, none is left behind in a finished session.
    const bool done = session.finished->load();
    if (auto entries = session.line_queue->entries.lock()) {
        for (LineEntry& entry : **entries) {
            if (entry.progress) session.progress = *entry.progress;
            if (entry.stage) session.stage = std::move(*entry.stage);
            session.logs.push_back(std::move(entry.line));
        }
        (*entries)->clear();
    }
    if (done) finish_real(session);
}

void advance_simulated(FlashSession& session, FlashClock::time_point now) {
    if (!session.started_at) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *session.started_at);
    const auto elapsed_ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
    while (session.next_event < session.events.size()) {
        const FlashEvent& event = session.events[session.next_event];
        if (event.at_ms > elapsed_ms) return;
        session.progress = event.progress;
        session.stage = event.stage;
        session.logs.insert(session.logs.end(), event.logs.begin(), event.logs.end());
        ++session.next_event;
    }
    session.running = false;
    session.ok = !session.failed;
    if (session.ok) {
        session.progress = 100;
        session.stage = "完成";
    }
}

}  // namespace

Result<void> check_flash_request(const std::string& path, const std::string& mode) {
    if (mode != "full" && mode != "app") return fail(kFlashModeError);
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path_from_utf8(path), error) || error) return fail(kFirmwareMissing);
    return {};
}

std::string firmware_file_name(const std::string& path) {
    return path_name(path_from_utf8(path));
}

FlashSession FlashSession::start(const std::string& path, const std::string& port, const std::string& mode,
                                 bool inject_fault, FlashClock::time_point now) {
    FlashSession session;
    start_common(session, path, port, mode, now);
    session.stage = "准备";
    session.events = build_timeline(mode == "full", inject_fault, port);
    session.failed = inject_fault;
    return session;
}

Result<FlashSession> FlashSession::start_real(const std::string& path, const std::string& port,
                                              const std::string& mode, const std::string& python,
                                              FlashClock::time_point now) {
    const EsptoolCommand command = esptool_command(python, port, mode, path);
    auto start_failed = [](const std::string& error) {
        return fail(fmt::format("无法启动 esptool：{}。请确认 python 与 esptool 已安装。", error));
    };
    auto spawned = spawn_piped(command.program, command.args, ChildInput::Inherit);
    if (!spawned) return start_failed(spawned.error());

    FlashSession session;
    start_common(session, path, port, mode, now);
    if (auto record = session.child->lock()) **record = spawned->process;

    // Should the system refuse a thread, esptool must not run on unwatched: it
    // is killed, and the threads already started end with its pipes.
    auto give_up = [&](const std::string& error) {
        kill_process(spawned->process);
        wait_until_ended(spawned->process);
        reap(spawned->process);
        return start_failed(error);
    };
    if (auto started = spawn_esptool_reader(std::move(spawned->out), session.line_queue); !started)
        return give_up(started.error());
    if (auto started = spawn_esptool_reader(std::move(spawned->err), session.line_queue); !started)
        return give_up(started.error());
    if (auto started = spawn_esptool_waiter(session.child, session.line_queue, session.exit_code,
                                            session.finished);
        !started)
        return give_up(started.error());

    session.command = command.text;
    session.stage = "连接设备";
    session.logs = {"$ " + command.text, "真实烧录已启动，正在连接 ESP32-S3…"};
    session.real = true;
    return session;
}

void FlashSession::advance(FlashClock::time_point now) {
    if (!running) return;
    if (real) advance_real(*this);
    else advance_simulated(*this, now);
}

void FlashSession::abort() {
    if (!running) return;
    if (real) {
        if (auto record = child->lock()) {
            if (**record) kill_process(***record);
        }
    }
    running = false;
    aborted = true;
    stage = "已中止";
    logs.emplace_back("Aborted by user.");
}

Json FlashSession::view() const {
    Json out = Json::object();
    out["active"] = active;
    out["running"] = running;
    out["ok"] = ok;
    out["failed"] = failed;
    out["aborted"] = aborted;
    out["real"] = real;
    out["name"] = name;
    out["path"] = path;
    out["port"] = port;
    out["mode"] = mode;
    out["command"] = command;
    out["progress"] = progress;
    out["stage"] = stage;
    out["logs"] = logs;
    return out;
}

std::string flash_started_message(const FlashSession& session) {
    return fmt::format("{}刷机中 · {} → {}", session.real ? "真实" : "模拟", session.name, session.port);
}

std::string flash_aborted_message(const FlashSession& session) {
    return session.real ? "真实刷机已中止" : "模拟刷机已中止";
}

}  // namespace tavro

// The serial monitor's commands: start on a port, follow its lines, send, reset, save, stop.
#include <fmt/format.h>

#include <algorithm>

#include "core/app/app_texts.hpp"
#include "core/app/commands.hpp"
#include "core/common/path_text.hpp"
#include "core/monitor/monitor_session.hpp"
#include "core/monitor/monitor_texts.hpp"

namespace tavro {
namespace {

// Lines one answer carries at most; the page asks again at once when it got that many.
constexpr std::size_t kLinesPerAnswer = 5000;

// Copies the shared pointer inside with_state, so the caller can work with the session outside the
// state lock, and the session stays alive even if another start replaces it meanwhile. The pointer
// is null when no monitor has been started.
Result<std::shared_ptr<MonitorSession>> current_monitor(App& app) {
    return with_state(app,
                      [](AppState& state) -> Result<std::shared_ptr<MonitorSession>> { return state.monitor; });
}

// Answers for the case that there is no session object at all. A session that was stopped stays in
// the state and answers through its own status instead.
Json idle_view() {
    Json out = Json::object();
    out["running"] = false;
    out["state"] = state_name(MonitorState::Stopped);
    out["port"] = "";
    out["last"] = 0;
    out["dropped"] = 0;
    out["lines"] = Json::array();
    return out;
}

// The ELF given, else the one beside the firmware given, else beside the firmware loaded.
Result<fs::path> choose_elf(App& app, const Args& args) {
    // An empty "elf" counts as not given and falls through to the firmware rules below.
    if (args.has("elf") && !args.text("elf").empty()) return path_from_utf8(args.text("elf"));
    fs::path firmware;
    // A "firmware" argument shuts out the loaded one: when no ELF lies beside it, the result is an
    // empty path, not the ELF of some other firmware.
    if (args.has("firmware")) {
        firmware = path_from_utf8(args.text("firmware"));
    } else {
        TAVRO_TRY(firmware, with_state(app, [](AppState& state) -> Result<fs::path> {
                      return state.firmware ? state.firmware->path : fs::path();
                  }));
    }
    // Finding no ELF is not an error, so a monitor can start without one.
    return elf_beside(firmware).value_or(fs::path());
}

// The port, baud rate and ELF are settled before the old session is touched, so a refused argument
// leaves a running monitor as it was.
Result<Json> monitor_start(App& app, const Args& args) {
    MonitorOptions options;
    options.port = args.text("port");
    if (options.port.empty()) return fail(kMonitorNoPort);
    if (args.has("baud")) {
        const std::int64_t baud = args.int64("baud");
        // The range is checked on the 64-bit value because the cast below would wrap: 4294967297
        // would turn into a baud rate of 1.
        if (baud <= 0 || baud > 20000000) return fail(fmt::format(kMonitorBadBaud, baud));
        options.baud = static_cast<std::uint32_t>(baud);
    }
    if (args.has("save") && !args.text("save").empty()) options.save = path_from_utf8(args.text("save"));
    TAVRO_TRY(options.elf, choose_elf(app, args));
    // One monitor at a time: the one before lets go of its port first (it may be the same one).
    TAVRO_TRY(std::shared_ptr<MonitorSession> before, current_monitor(app));
    // Stopped outside the state lock, so other commands are not held up. If the new start then
    // fails, this session stays in the state, stopped.
    if (before) before->stop();
    TAVRO_TRY(std::shared_ptr<MonitorSession> session, MonitorSession::start(std::move(options)));
    TAVRO_TRY_VOID(with_state(app, [&](AppState& state) -> Result<void> {
        // Another start may have stored its session since `before` was read. That one is stopped
        // here, so the state never drops a session that still runs; `before` itself was already
        // stopped above.
        if (state.monitor && state.monitor != before) state.monitor->stop();
        state.monitor = session;
        return {};
    }));
    return session->status(0, kLinesPerAnswer);
}

Result<Json> monitor_status(App& app, const Args& args) {
    TAVRO_TRY(std::shared_ptr<MonitorSession> session, current_monitor(app));
    if (!session) return idle_view();
    // Negative values become 0 before the cast to unsigned, where -1 would turn into
    // 18446744073709551615.
    const std::int64_t since = args.has("since") ? std::max<std::int64_t>(0, args.int64("since")) : 0;
    return session->status(static_cast<std::uint64_t>(since), kLinesPerAnswer);
}

// Unlike current_monitor this also refuses a stopped session. The check is a snapshot: the session
// may stop right after it, so send and reset still pass on their own errors.
Result<std::shared_ptr<MonitorSession>> running_monitor(App& app) {
    TAVRO_TRY(std::shared_ptr<MonitorSession> session, current_monitor(app));
    if (!session || session->state() == MonitorState::Stopped) return fail(kMonitorNotRunning);
    return session;
}

Result<Json> monitor_send(App& app, const Args& args) {
    TAVRO_TRY(std::shared_ptr<MonitorSession> session, running_monitor(app));
    TAVRO_TRY_VOID(session->send(args.text("text")));
    return Json::object();
}

Result<Json> monitor_reset(App& app, const Args& args) {
    // A missing mode means "run". The mode is parsed first, so a wrong one is reported even when
    // no monitor runs.
    TAVRO_TRY(const ResetMode mode, parse_reset_mode(args.has("mode") ? args.text("mode") : "run"));
    TAVRO_TRY(std::shared_ptr<MonitorSession> session, running_monitor(app));
    TAVRO_TRY_VOID(session->reset(mode));
    return Json::object();
}

Result<Json> monitor_save(App& app, const Args& args) {
    TAVRO_TRY(std::shared_ptr<MonitorSession> session, current_monitor(app));
    // Only a missing session is refused, so a monitor that has already stopped can still be saved.
    if (!session) return fail(kMonitorNotRunning);
    TAVRO_TRY_VOID(session->save_to(path_from_utf8(args.text("path"))));
    return Json{{"path", args.text("path")}};
}

Result<Json> monitor_stop(App& app, const Args&) {
    TAVRO_TRY(std::shared_ptr<MonitorSession> session, current_monitor(app));
    if (!session) return idle_view();
    session->stop();
    // `last` is handed back as `since` with a limit of 0, so this answer asks for the state after
    // the stop and not for lines.
    return session->status(session->lines_after(0, 0).last, 0);
}

}  // namespace

// Compares the port text exactly and leaves a monitor on another port alone. It enters with_state
// itself through current_monitor, so call it before taking the state lock, as station_start does.
// A failure to reach the state is ignored.
void release_monitor_port(App& app, const std::string& port) {
    auto session = current_monitor(app);
    if (session && *session && (*session)->options().port == port) (*session)->stop();
}

// The arguments flagged `true` are those the handlers probe with has() before reading. The others
// are read straight away, so they have to stay required.
void add_monitor_commands(CommandTable& table) {
    table.add({"monitor_start",
               {{"port", ArgType::Port},
                {"baud", ArgType::Int64, true},
                {"elf", ArgType::Path, true},
                {"firmware", ArgType::Path, true},
                {"save", ArgType::Path, true}},
               monitor_start});
    table.add({"monitor_status", {{"since", ArgType::Int64, true}}, monitor_status});
    table.add({"monitor_send", {{"text", ArgType::Text}}, monitor_send});
    table.add({"monitor_reset", {{"mode", ArgType::Text, true}}, monitor_reset});
    table.add({"monitor_save", {{"path", ArgType::Path}}, monitor_save});
    table.add({"monitor_stop", {}, monitor_stop});
}

}  // namespace tavro

/*
 * Drives a flash session from its start to an outcome, either by replaying a simulated timeline or
 * by polling a real job. Both starts fill the same common fields, and each advance then brings the
 * session up to date: a simulated run applies the events due by the given time, while a real job
 * hands its kept output to callbacks that write into the session. Advance and abort return at once
 * unless the session is running, so a finished state stays as it is. The view copies the state out
 * for JSON.
 */
#include "core/flash/flash_session.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/common/json_record.hpp"
#include "core/common/lossy_utf8.hpp"
#include "core/common/path_text.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/esptool_hint.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

void start_common(FlashSession& session, const std::string& path, const std::string& port, FlashMode mode,
                  FlashClock::time_point now) {
    session.name = path_name(path_from_utf8(path));
    session.path = path;
    session.port = port;
    session.mode = mode;
    // Zero point of a simulated timeline: each event's at_ms is measured from here.
    session.started_at = now;
    session.status = FlashStatus::Running;
}

// Runs after the job has handed over its last lines, so a hint taken from esptool's output is
// already in the session.
void finish_real(FlashSession& session, const FlashJob& job) {
    if (job.outcome() == JobOutcome::Succeeded) {
        session.status = FlashStatus::Succeeded;
        session.stage = kFlashStageDone;
        session.progress = 100;
        session.logs.emplace_back(kFlashCompleteLog);
        return;
    }
    session.status = FlashStatus::Failed;
    session.stage = kFlashStageFailed;
    if (!job.failure().empty()) {
        // The program's own refusal or finding is what the user must read first.
        session.hint = job.failure();
        // Returns before the exit code is logged, because here esptool was not what failed and its
        // code would explain nothing.
        return;
    }
    // The version hint is a fallback: a hint that matched an actual error line is more specific
    // and stays.
    if (session.hint.empty() && session.esptool_too_old) {
        session.hint = esptool_too_old_hint(*session.esptool_too_old);
        session.logs.push_back(session.hint);
    }
    session.logs.push_back(fmt::format(kEsptoolExitCode, job.exit_code()));
}

// The callbacks hold references to the session and are used only during this call. A line without
// progress or stage leaves the previous value showing.
void advance_real(FlashSession& session, FlashJob& job) {
    JobSink sink;
    sink.line = [&](LineEntry& entry) {
        if (entry.progress) session.progress = *entry.progress;
        if (entry.stage) session.stage = std::move(*entry.stage);
        session.logs.push_back(std::move(entry.line));
        // One hint a session, right after the error it explains.
        if (entry.hint && session.hint.empty()) {
            session.hint = std::move(*entry.hint);
            session.logs.push_back(session.hint);
        }
    };
    // An update esptool has not ended yet: shown, logged only once ended.
    sink.shown = [&](const LineEntry& shown) {
        if (shown.progress) session.progress = *shown.progress;
        if (shown.stage) session.stage = *shown.stage;
    };
    sink.note = [&](const std::string& line) { session.logs.push_back(line); };
    sink.stage = [&](const std::string& stage, std::optional<std::uint8_t> progress) {
        session.stage = stage;
        if (progress) session.progress = *progress;
    };
    const JobOutcome outcome = job.advance(sink);
    // An aborted job is passed over because FlashSession::abort sets that status, stage and log
    // line itself.
    if (outcome != JobOutcome::Running && outcome != JobOutcome::Aborted) finish_real(session, job);
}

// Applies each due event once and remembers the position in next_event. With events at 0, 500 and
// 1200 ms, a poll at 700 applies the first two and returns; a poll at 1300 applies the third and
// settles the outcome in the same call. The loop stops at the first event not yet due, so events
// must be in ascending time order.
void advance_simulated(FlashSession& session, SimulatedRun& run, FlashClock::time_point now) {
    if (!session.started_at) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *session.started_at);
    // A time before the start counts as 0; cast directly, a negative count would wrap to a huge
    // unsigned value and make the whole timeline due.
    const auto elapsed_ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
    while (run.next_event < run.events.size()) {
        const FlashEvent& event = run.events[run.next_event];
        if (event.at_ms > elapsed_ms) return;
        session.progress = event.progress;
        session.stage = event.stage;
        session.logs.insert(session.logs.end(), event.logs.begin(), event.logs.end());
        ++run.next_event;
    }
    if (run.fault) {
        // Progress and stage stay as the last event left them, showing where the run stopped.
        session.status = FlashStatus::Failed;
    } else {
        session.status = FlashStatus::Succeeded;
        session.progress = 100;
        session.stage = kFlashStageDone;
    }
}

}  // namespace

Result<FlashMode> check_flash_request(const std::string& path, std::string_view mode) {
    // The mode is checked first, so a request with both a bad mode and a missing file gets the
    // mode error.
    TAVRO_TRY(const FlashMode parsed, parse_flash_mode(mode));
    TAVRO_TRY_VOID(check_firmware_file(path));
    return parsed;
}

Result<void> check_firmware_file(const std::string& path) {
    std::error_code error;
    // With the error code passed in, a failing file query yields an error here instead of an
    // exception. A directory is refused like a missing file.
    if (path.empty() || !fs::is_regular_file(path_from_utf8(path), error) || error) return fail(kFirmwareMissing);
    return {};
}

FlashSession FlashSession::start(const std::string& path, const std::string& port, FlashMode mode,
                                 bool inject_fault, FlashClock::time_point now) {
    FlashSession session;
    start_common(session, path, port, mode, now);
    session.stage = kFlashStagePrepare;
    // The fault flag is kept beside the timeline so that failed() and the end of the replay can
    // tell without examining events.
    session.run = SimulatedRun{build_timeline(mode == FlashMode::Full, inject_fault, port), 0, inject_fault};
    return session;
}

Result<FlashSession> FlashSession::start_real(const std::string& path, JobRequest request,
                                              FlashClock::time_point now) {
    // Port, mode and version are copied out first because the request is moved into the job below.
    const std::string port = request.port;
    const FlashMode mode = request.mode;
    const auto version = request.version;
    TAVRO_TRY(auto job, FlashJob::start(std::move(request)));
    FlashSession session;
    start_common(session, path, port, mode, now);
    // An old version does not stop the start; it is only remembered for the hint after a failure.
    // An unknown version leaves it unset.
    if (version && version->major < kOldestEsptoolMajor) session.esptool_too_old = version;
    session.stage = kFlashStageProbe;
    session.logs = {"$ " + job->write_command(), kRealFlashStartedLog, kProbeStartedLog};
    // The job is moved only after the log lines have read its command text; swapping the two would
    // dereference an empty pointer.
    session.run = std::move(job);
    return session;
}

std::shared_ptr<FlashJob> FlashSession::job() const {
    const auto* job = std::get_if<std::shared_ptr<FlashJob>>(&run);
    return job ? *job : nullptr;
}

bool FlashSession::failed() const {
    if (status == FlashStatus::Failed) return true;
    const auto* simulated = std::get_if<SimulatedRun>(&run);
    return simulated && simulated->fault && status != FlashStatus::Idle;
}

void FlashSession::advance(FlashClock::time_point now) {
    if (!running()) return;
    // Only the simulated branch uses the time; a real job moves on as its esptool runs end.
    if (auto* job = std::get_if<std::shared_ptr<FlashJob>>(&run)) advance_real(*this, **job);
    else advance_simulated(*this, std::get<SimulatedRun>(run), now);
}

void FlashSession::abort() {
    if (!running()) return;
    // The job is stopped before the status changes; from then on advance returns early, so output
    // still kept in the job is not added to the logs.
    if (auto* job = std::get_if<std::shared_ptr<FlashJob>>(&run)) (*job)->abort();
    status = FlashStatus::Aborted;
    stage = kFlashAborted;
    logs.emplace_back(kAbortedByUserLog);
}

FlashView FlashSession::view() const {
    FlashView out;
    out.active = status != FlashStatus::Idle;
    out.running = running();
    out.ok = status == FlashStatus::Succeeded;
    out.failed = failed();
    out.aborted = status == FlashStatus::Aborted;
    out.real = real();
    out.name = name;
    out.path = path;
    out.port = port;
    out.mode = mode;
    // These four are read from the job at the time of the call, while progress, stage and logs
    // date from the last advance. A simulated session keeps the view's defaults.
    if (const auto real_job = job()) {
        out.command = real_job->write_command();
        out.refusal = gate_refusal_name(real_job->refusal());
        out.backup = real_job->backup_id();
        out.boot = real_job->boot();
    }
    out.progress = progress;
    out.stage = stage;
    out.logs = logs;
    out.hint = hint;
    return out;
}

Json to_json(const FlashView& view) {
    Json out = Json::object();
    TAVRO_JSON_FIELDS(out, view, active, running, ok, failed, aborted, real, name, path, port);
    // A view without a mode gives an empty string, so the key is present either way.
    out["mode"] = view.mode ? flash_mode_name(*view.mode) : "";
    TAVRO_JSON_FIELDS(out, view, command, progress, stage, logs, hint, refusal, backup, boot);
    return out;
}

// Expects a started session, since the name and port are filled in by the start.
std::string flash_started_message(const FlashSession& session) {
    return fmt::format(kFlashStarted, session.real() ? kRealFlashKind : kSimulatedFlashKind, session.name,
                       session.port);
}

std::string flash_aborted_message(const FlashSession& session) {
    return session.real() ? kRealFlashAborted : kSimulatedFlashAborted;
}

}  // namespace tavro

/*
 * Checks a request to flash several ports, starts one job per port and follows each device until
 * its result is logged. Job output updates the device's fields, the job's end settles its state,
 * an optional boot watch may follow, and then the record is appended. Progress happens in
 * advance(), which the end-of-job and end-of-watch callbacks call, as does abort(). Station does
 * no locking of its own, so callers sharing one must hold the SharedStation lock, as the callbacks
 * here do.
 */
#include "core/flash/station.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/common/path_text.hpp"
#include "core/common/text.hpp"
#include "core/flash/esptool_identity.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/port_identity.hpp"
#include "core/flash/station_record.hpp"
#include "core/monitor/monitor_session.hpp"
#include "core/platform/file_write.hpp"

namespace tavro {
namespace {

// Two names of one port: the same text once blanks are trimmed (Windows: in any case, "COM3" is
// "com3").
std::string port_key(const std::string& port) {
    std::string key(trim_space(port));
#ifdef _WIN32
    key = ascii_lower(key);
#endif
    return key;
}

// Folds one output line into the device. Stage, progress and last_line follow the newest entry,
// while error, hint, chip and mac keep the first value found. The entry is consumed: its strings
// are moved out, so the caller can't rely on them afterwards.
void take_line(StationDevice& device, LineEntry& entry) {
    if (entry.progress) device.progress = *entry.progress;
    if (entry.stage) {
        // The first error line says best what went wrong; later ones follow from it.
        if (entry.error && device.error.empty()) device.error = entry.line;
        device.stage = std::move(*entry.stage);
    }
    if (entry.hint && device.hint.empty()) device.hint = std::move(*entry.hint);
    if (device.chip.empty())
        if (auto chip = esptool_chip(entry.line)) device.chip = std::move(*chip);
    if (device.mac.empty())
        if (auto mac = esptool_mac(entry.line)) device.mac = std::move(*mac);
    // Kept as the final step because it moves entry.line away, which the error, chip and MAC steps
    // above still read. Blank lines are skipped so that last_line stays usable as an error text.
    if (!trim_space(entry.line).empty()) device.last_line = std::move(entry.line);
}

// Settles a device whose job has ended by itself; the job must be set. An aborted device doesn't
// come through here, because abort() fills in its end state directly.
void finish(StationDevice& device, StationClock::time_point now) {
    const FlashJob& job = *device.job;
    const std::int32_t code = job.exit_code();
    device.ended_at = now;
    device.backup = job.backup_id();
    device.will_boot = job.boot();
    device.refusal = gate_refusal_name(job.refusal());
    // The card only fills gaps: a chip or MAC already read from the output is kept.
    if (const auto card = job.card()) {
        if (device.chip.empty()) device.chip = card->chip;
        if (device.mac.empty()) device.mac = card->mac;
    }
    if (job.outcome() == JobOutcome::Succeeded) {
        device.state = DeviceState::Ok;
        device.stage = kFlashStageDone;
        device.progress = 100;
        // A warning esptool printed on the way is no failure of a run that succeeded.
        device.error.clear();
        device.hint.clear();
        return;
    }
    device.state = DeviceState::Failed;
    device.stage = kFlashStageFailed;
    // The program's own refusal or finding says best why nothing (or the wrong thing) was written.
    if (!job.failure().empty()) device.error = job.failure();
    // Fallbacks in order: the job's own failure text, the first error line seen, the last
    // non-blank output or note, and finally the exit code. A failed device therefore gets a reason
    // even when the tool printed nothing.
    if (device.error.empty()) device.error = device.last_line;
    if (device.error.empty()) device.error = fmt::format(kEsptoolExitCode, code);
}

// Called for finished devices only, so the default case stands for Aborted.
const char* result_name(DeviceState state) {
    switch (state) {
        case DeviceState::Ok: return "ok";
        case DeviceState::Failed: return "failed";
        default: return "aborted";
    }
}

// One decimal place: 12.34 becomes 12.3.
double round_tenths(double seconds) { return std::round(seconds * 10.0) / 10.0; }

}  // namespace

const char* device_state_name(DeviceState state) {
    switch (state) {
        case DeviceState::Waiting: return "waiting";
        case DeviceState::Running: return "running";
        case DeviceState::Ok: return "ok";
        case DeviceState::Failed: return "failed";
        case DeviceState::Aborted: return "aborted";
    }
    return "?";
}

double StationDevice::seconds(StationClock::time_point now) const {
    if (!started_at) return 0;
    // The count runs up to now while the device is unfinished and freezes once ended_at is set.
    const auto end = ended_at.value_or(now);
    return round_tenths(std::chrono::duration<double>(end - *started_at).count());
}

// Reports the first problem found, with the cheap checks on the port count made before any port is
// resolved to a device. Each port is compared with all earlier ones, so the message names the
// later duplicate.
Result<void> check_station_request(const StationRequest& request) {
    TAVRO_TRY_VOID(check_firmware_file(request.path));
    if (request.ports.empty()) return fail(kStationNoPorts);
    if (request.ports.size() > kMaxStationDevices)
        return fail(fmt::format(kStationTooManyPorts, kMaxStationDevices));
    // Each port with the devices its name reaches: the same text twice, or two names of one device
    // ("socket://localhost:P" and "socket://127.0.0.1:P", a device path and a link to it).
    // Ports are named to the user as the user wrote them, not as compared.
    struct Seen {
        std::string key;
        std::string shown;
        std::vector<std::string> device;
    };
    std::vector<Seen> seen;
    for (const std::string& port : request.ports) {
        std::string key = port_key(port);
        if (key.empty()) return fail(kNoRealPort);
        std::vector<std::string> device = port_identities(port);
        for (const Seen& earlier : seen) {
            // Compared before the identities, so that a repeated name is reported as named twice
            // and not as two names of one device.
            if (earlier.key == key) return fail(fmt::format(kStationPortTwice, trim_space(port)));
            if (same_device(earlier.device, device))
                return fail(fmt::format(kStationSameDevice, earlier.shown, trim_space(port)));
        }
        seen.push_back({std::move(key), std::string(trim_space(port)), std::move(device)});
    }
    return {};
}

bool Station::running() const {
    // A device in Ok already counts as finished while its boot is still being watched, hence the
    // second condition.
    return std::any_of(devices.begin(), devices.end(), [](const StationDevice& d) { return !d.finished(); }) ||
           watching_boot();
}

bool Station::watching_boot() const {
    return std::any_of(devices.begin(), devices.end(),
                       [](const StationDevice& d) { return d.boot && !d.boot_result; });
}

// Works in two passes: first every running job is advanced and ended jobs are settled, then
// finished devices are recorded. Calling it again is harmless for devices already handled, since
// the first pass takes only Running ones and the second skips recorded ones.
void Station::advance(StationClock::time_point now) {
    for (StationDevice& device : devices) {
        if (device.state != DeviceState::Running || !device.job) continue;
        JobSink sink;
        sink.line = [&](LineEntry& entry) { take_line(device, entry); };
        // These entries change only progress and stage; unlike those given to line, they can't set
        // an error, hint, chip or MAC.
        sink.shown = [&](const LineEntry& shown) {
            if (shown.progress) device.progress = *shown.progress;
            if (shown.stage) device.stage = *shown.stage;
        };
        // Stored as last_line, so a note can become the error text if the job then fails without a
        // better one.
        sink.note = [&](const std::string& line) { device.last_line = line; };
        sink.stage = [&](const std::string& stage, std::optional<std::uint8_t> progress) {
            device.stage = stage;
            if (progress) device.progress = *progress;
        };
        const JobOutcome outcome = device.job->advance(sink);
        if (outcome != JobOutcome::Running && outcome != JobOutcome::Aborted) finish(device, now);
        // The state stays Ok during the watch. Only the stage text changes, and the second pass
        // holds the record back until the watch has a result.
        if (outcome == JobOutcome::Succeeded && device.state == DeviceState::Ok && boot_check) {
            device.boot = BootWatch::start(device.port, kDefaultMonitorBaud, *boot_check, boot_done);
            device.stage = kStationStageBootCheck;
        }
    }
    // Each finished device once, in the order they are listed; a record that cannot be written
    // is tried again on the next call.
    const auto wall = std::chrono::system_clock::now();
    for (StationDevice& device : devices) {
        if (!device.finished() || device.recorded) continue;
        if (device.boot && !device.boot_result) {
            device.boot_result = device.boot->result();
            // No result yet: this device is passed over without blocking the ones after it, and
            // boot_done brings another call when the watch ends.
            if (!device.boot_result) continue;
            device.stage = device.boot_result->booted ? kStationStageBooted : kStationStageNotBooted;
        }
        // With no log configured the device is still marked, so later calls don't visit it again.
        if (log_path.empty()) {
            device.recorded = true;
            continue;
        }
        // Device times come from a steady clock, which has no calendar date, so the record takes
        // its time from the system clock. The mode is dereferenced unchecked: it must be set
        // before a device can finish with a log path present, which start_station does.
        StationRecord record{wall,
                             device.port,
                             device.chip,
                             device.mac,
                             name,
                             sha256,
                             *mode,
                             result_name(device.state),
                             device.seconds(now),
                             device.error,
                             device.boot_result};
        if (auto appended = append_synced(log_path, station_record_line(record)); !appended) {
            record_error = fmt::format(kStationRecordFailed, path_text(log_path), appended.error());
            // Leaves recorded false and stops the pass, so the devices after this one wait for the
            // next call too.
            return;
        }
        device.recorded = true;
    }
}

// Without a port, every unfinished device is aborted and the result is true even if there are
// none. With a port, a match on a finished device also returns true but leaves its result
// untouched.
bool Station::abort(const std::optional<std::string>& port, StationClock::time_point now) {
    bool found = false;
    for (StationDevice& device : devices) {
        if (port && port_key(*port) != port_key(device.port)) continue;
        found = true;
        if (device.finished()) continue;
        // The state is changed right after the job is told to stop, so the advance() below no
        // longer polls this job and can't overwrite Aborted.
        if (device.state == DeviceState::Running && device.job) device.job->abort();
        device.state = DeviceState::Aborted;
        device.stage = kFlashAborted;
        device.error = kFlashAborted;
        device.ended_at = now;
        // A device that had not started gets equal start and end times, so it reports 0 seconds.
        if (!device.started_at) device.started_at = now;
    }
    // Writes the records of the aborted devices now instead of at the next callback.
    advance(now);
    return found || !port;
}

Json Station::view(StationClock::time_point now) const {
    Json out = Json::object();
    out["running"] = running();
    out["path"] = path;
    out["mode"] = mode ? flash_mode_name(*mode) : "";
    Json list = Json::array();
    std::size_t done = 0;
    std::size_t failed = 0;
    for (const StationDevice& device : devices) {
        Json item = Json::object();
        item["port"] = device.port;
        item["state"] = device_state_name(device.state);
        item["stage"] = device.stage;
        item["progress"] = device.progress;
        item["chip"] = device.chip;
        item["mac"] = device.mac;
        item["seconds"] = device.seconds(now);
        item["error"] = device.error;
        item["hint"] = device.hint;
        item["backup"] = device.backup;
        item["will_boot"] = device.will_boot;
        item["refusal"] = device.refusal;
        // Null means that no boot result exists, either because none was asked for or because the
        // watch is still going; false means that it ended without a boot.
        item["booted"] = device.boot_result ? Json(device.boot_result->booted) : Json(nullptr);
        item["project"] = device.boot_result ? device.boot_result->project : "";
        item["version"] = device.boot_result ? device.boot_result->version : "";
        list.push_back(std::move(item));
        // Counts failed and aborted devices as well: with one ok, one failed and one running, done
        // is 2 and failed is 1.
        if (device.finished()) ++done;
        if (device.state == DeviceState::Failed) ++failed;
    }
    out["devices"] = std::move(list);
    out["done"] = done;
    out["failed"] = failed;
    out["name"] = name;
    out["sha256"] = sha256;
    out["warnings"] = warnings;
    out["record_error"] = record_error;
    return out;
}

std::shared_ptr<SharedStation> start_station(StationStart start, const JobRequestFor& request_for,
                                             StationClock::time_point now) {
    auto shared = std::make_shared<SharedStation>();
    // Held while the esptools start: a waiter whose esptool ends at once waits here until its
    // device is in place.
    auto locked = shared->lock();
    Station& station = **locked;
    station.path = start.request.path;
    station.name = path_name(path_from_utf8(start.request.path));
    station.mode = start.request.mode;
    station.sha256 = std::move(start.sha256);
    station.warnings = std::move(start.warnings);
    station.log_path = std::move(start.log_path);
    station.boot_check = std::move(start.boot_check);
    // Sized once before any job starts, so the device references taken in the loop stay valid.
    station.devices.resize(start.request.ports.size());

    // The callback is stored in the station itself as boot_done. A shared_ptr in it would make the
    // station own itself and never be freed; with a weak_ptr, a callback that comes after the
    // station is gone does nothing.
    std::weak_ptr<SharedStation> weak = shared;
    auto ended = [weak] {
        if (auto alive = weak.lock())
            if (auto held = alive->lock()) (*held)->advance();
    };
    station.boot_done = ended;
    for (std::size_t i = 0; i < start.request.ports.size(); ++i) {
        StationDevice& device = station.devices[i];
        device.port = start.request.ports[i];
        device.started_at = now;
        auto job = FlashJob::start(request_for(device.port), ended);
        if (!job) {
            // The failure stays with this device and the loop goes on to the next port. No job
            // exists, so finish() is never reached and the end fields are set here.
            device.state = DeviceState::Failed;
            device.stage = kFlashStageFailed;
            device.error = job.error();
            device.ended_at = now;
            continue;
        }
        device.job = std::move(*job);
        device.state = DeviceState::Running;
        device.stage = kFlashStageProbe;
    }
    station.advance(now);  // records the devices that could not start
    return shared;
}

Json empty_station_view() { return Station{}.view(); }

}  // namespace tavro

#pragma once
// The one flashing session: a scripted replay or a real esptool run.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/flash/esptool_run.hpp"
#include "core/flash/esptool_version.hpp"
#include "core/flash/flash_job.hpp"
#include "core/flash/flash_mode.hpp"
#include "core/flash/flash_shared.hpp"
#include "core/flash/timeline.hpp"

namespace tavro {

using FlashClock = std::chrono::steady_clock;

// The checks every flash request passes first, in this order: the mode is
// exactly "full" or "app", the path names an existing regular file. Gives the mode.
Result<FlashMode> check_flash_request(const std::string& path, std::string_view mode);

// The file check of check_flash_request alone, for a request whose mode is already read.
Result<void> check_firmware_file(const std::string& path);

// Where a session is in its life. Idle only before the first start.
enum class FlashStatus { Idle, Running, Succeeded, Failed, Aborted };

// What only a simulated run has: its scripted timeline.
struct SimulatedRun {
    std::vector<FlashEvent> events;
    std::size_t next_event = 0;
    // The script ends in a failed verification; the page shows the run as
    // failing from its first view on.
    bool fault = false;
};

// The page's view of a session, keys in this order; "hint" comes after the
// keys every page knows.
struct FlashView {
    bool active = false;
    bool running = false;
    bool ok = false;
    bool failed = false;
    bool aborted = false;
    bool real = false;
    std::string name;
    std::string path;
    std::string port;
    std::optional<FlashMode> mode;  // none before the first start
    std::string command;
    std::uint8_t progress = 0;
    std::string stage;
    std::vector<std::string> logs;
    // What the user can do about the failure esptool reported, or why the program refused to
    // write; empty otherwise.
    std::string hint;
    // The security gate's refusal (gate_refusal_name), the backup made before writing, and
    // which app the device will boot.
    std::string refusal;
    std::string backup;
    std::string boot;

    bool operator==(const FlashView&) const = default;
};

Json to_json(const FlashView& view);

struct FlashSession {
    std::string name;
    std::string path;
    std::string port;
    std::optional<FlashMode> mode;  // none before the first start
    std::string stage;
    std::vector<std::string> logs;
    std::optional<FlashClock::time_point> started_at;
    FlashStatus status = FlashStatus::Idle;
    std::uint8_t progress = 0;
    std::variant<SimulatedRun, std::shared_ptr<FlashJob>> run;
    // An esptool older than the oldest supported one, named in the hint should it fail.
    std::optional<EsptoolVersion> esptool_too_old;
    // The hint for esptool's first recognised failure, also in the log.
    std::string hint;

    bool running() const { return status == FlashStatus::Running; }
    bool real() const { return std::holds_alternative<std::shared_ptr<FlashJob>>(run); }
    // The outcome the page reports: a finished failure, or a scripted fault
    // from the start on (also after an abort).
    bool failed() const;

    // A simulated run that starts at now; a fault makes the verification fail.
    // The request must have passed check_flash_request.
    static FlashSession start(const std::string& path, const std::string& port, FlashMode mode, bool inject_fault,
                              FlashClock::time_point now = FlashClock::now());

    // Starts a real write (see FlashJob) to `request.port`: first the look at the device. The
    // request must have passed check_flash_request and the port check; `path` is the user's file
    // (named in the view), `request.image` its pinned copy. Fails with the message for the user
    // when esptool cannot be started.
    static Result<FlashSession> start_real(const std::string& path, JobRequest request,
                                           FlashClock::time_point now = FlashClock::now());

    // The real run's job; null for a simulated run.
    std::shared_ptr<FlashJob> job() const;

    // Applies what is due: the timeline's events up to now, or the lines esptool
    // printed and its end.
    void advance(FlashClock::time_point now = FlashClock::now());

    // Ends a running session as aborted, killing esptool at once; does nothing
    // to a session that is not running.
    void abort();

    FlashView view() const;
};

// The messages of a real or simulated run.
std::string flash_started_message(const FlashSession& session);
std::string flash_aborted_message(const FlashSession& session);

}  // namespace tavro

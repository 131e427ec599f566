/*
 * Starts, watches and ends flashes, simulated or written by esptool, and answers what is asked
 * before one. Both starts take the same path: check the request, read the file, then take the
 * application lock, refuse if a flash is running, replace the session and set the message. Reading
 * files and starting Python stay outside the lock, which other commands need meanwhile. Afterwards
 * flash_status advances the session, flash_abort ends it, and flash_apply loads the flashed file
 * into the simulator.
 */
#include "core/app/app_device.hpp"
#include "core/app/app_flash.hpp"
#include "core/app/app_upgrade.hpp"
#include "core/app/commands.hpp"
#include "core/app/view.hpp"
#include "core/common/path_text.hpp"
#include "core/common/text.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/flash_message.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/pinned_image.hpp"
#include "core/flash/preflight.hpp"
#include "core/flash/serial_ports.hpp"

namespace tavro {
namespace {

// The arguments shared by both starts and the preview; the registration below copies the list
// before adding to it.
const std::vector<ArgSpec> kRequestArgs = {
    {"path", ArgType::Path}, {"port", ArgType::Port}, {"mode", ArgType::Text}};

// The guard's warnings open the session's log, ahead of anything esptool or the replay adds.
void log_warnings(FlashSession& session, const PreflightReport& report) {
    session.logs.insert(session.logs.end(), report.warnings.begin(), report.warnings.end());
}

Result<Json> flash_start(App& app, const Args& args) {
    const std::string path = args.text("path");
    const std::string port = args.text("port");
    TAVRO_TRY(const FlashMode mode, check_flash_request(path, args.text("mode")));
    const PreflightReport report = preflight_check(path, mode);  // reads the file: before the lock
    return with_state(app, [&](AppState& state) -> Result<Json> {
        // Only the session is checked here; unlike a real flash, a simulated one may start while
        // the station runs.
        if (state.flash.running()) return fail(kFlashBusy);
        state.flash = FlashSession::start(path, port, mode, args.boolean("injectFault"));
        state.device_boot.reset();
        // Must follow the assignment above, or the warnings would go into the log of the session
        // being replaced.
        log_warnings(state.flash, report);
        state.message = flash_started_message(state.flash);
        return to_json(state.flash.view());
    });
}

bool optional_flag(const Args& args, const char* key, bool otherwise) {
    return args.has(key) ? args.boolean(key) : otherwise;
}

Result<Json> flash_start_real(App& app, const Args& args) {
    const std::string path = args.text("path");
    const std::string port = args.text("port");
    TAVRO_TRY(const FlashMode mode, check_flash_request(path, args.text("mode")));
    if (trim_space(port).empty()) return fail(kNoRealPort);
    // What esptool writes is a private copy taken now: the user's file may change meanwhile.
    TAVRO_TRY(auto image, pin_image(path));
    // The digest is that of the copy, so the bytes checked are the bytes esptool will write.
    TAVRO_TRY_VOID(recheck_download(app, path, image->sha256));
    // A file that cannot be parsed does not end the command here: the failed Result goes into the
    // report, and `plaintext` below becomes false.
    const Result<FirmwareInfo> firmware = load(image->file);  // reads the file: before the lock
    const PreflightReport report = preflight_report(firmware, mode);
    JobRequest request;
    request.python = python_program();
    request.version = app.esptool_versions.learn(request.python);  // starts Python: before the lock
    request.port = port;
    request.force = optional_flag(args, "force", false);
    request.backup = optional_flag(args, "backup", false);
    request.backups_root = backups_root(app);
    request.mode = mode;
    // The pointer is given away here, so the digest check and the load above have to come first.
    request.image = std::move(image);
    request.shown_path = path;
    request.plaintext = firmware && !firmware->images.empty();
    // Done before the lock below is taken, since the monitor is used outside it.
    release_monitor_port(app, port);
    return with_state(app, [&](AppState& state) -> Result<Json> {
        // Another flash may have started while the file was hashed and read, so this is asked
        // under the same lock that stores the new session. A refusal leaves the old session, its
        // log and the message as they were.
        if (state.flash.running()) return fail(kFlashBusy);
        if (station_running(state)) return fail(kStationRunning);
        TAVRO_TRY(auto session, FlashSession::start_real(path, std::move(request)));
        state.flash = std::move(session);
        state.device_boot.reset();
        log_warnings(state.flash, report);
        state.message = flash_started_message(state.flash);
        return to_json(state.flash.view());
    });
}

// The command flash_start_real will run: the same esptool version, learned once.
Result<Json> flash_preview(App& app, const Args& args) {
    const std::string path = args.text("path");
    TAVRO_TRY(const FlashMode mode, check_flash_request(path, args.text("mode")));
    const std::string python = python_program();
    // The text names the user's own path, while the real run reads its private copy.
    return esptool_command(python, args.text("port"), mode, path, app.esptool_versions.learn(python)).text;
}

// What the confirmation dialog warns about; like flash_preview it reads only the file.
Result<Json> flash_check(App&, const Args& args) {
    const std::string path = args.text("path");
    TAVRO_TRY(const FlashMode mode, check_flash_request(path, args.text("mode")));
    return preflight_view(preflight_check(path, mode));
}

Result<Json> flash_status(App& app, const Args&) {
    return with_state(app, [](AppState& state) -> Result<Json> {
        // Advanced first, so that the message and the view both describe the step just reached.
        state.flash.advance();
        sync_flash_message(state);
        return to_json(state.flash.view());
    });
}

Result<Json> flash_abort(App& app, const Args&) {
    return with_state(app, [](AppState& state) -> Result<Json> {
        // With nothing running this is no error: the caller gets the unchanged view.
        if (state.flash.running()) {
            state.flash.abort();
            state.message = flash_aborted_message(state.flash);
        }
        return to_json(state.flash.view());
    });
}

// Loads the file of the last successful flash into the simulator. The lock is held only to read
// which file that was; reading and analysing it happens outside, as for load_firmware.
Result<Json> flash_apply(App& app, const Args&) {
    std::string message;
    TAVRO_TRY(auto path, with_state(app, [&](AppState& state) -> Result<std::string> {
                  TAVRO_TRY(auto applied, flash_apply_path(state.flash));
                  // Composed while the lock is held, because another flash may replace the session
                  // before the file is loaded.
                  message = flash_applied_message(state.flash);
                  return applied;
              }));
    return load_and_switch(app, path_from_utf8(path), message);
}

// The machine's ports, then the virtual device's when it runs.
Result<Json> list_ports(App& app, const Args& args) {
    // Simulated ports are answered without starting Python, and the virtual device is not among
    // them.
    if (!args.boolean("real")) return ports_json(simulated_ports());
    std::vector<SerialPortView> ports = list_real_ports(python_program());
    if (auto device = virtual_device_port(app)) ports.push_back(std::move(*device));
    return ports_json(ports);
}

}  // namespace

void add_flash_commands(CommandTable& table) {
    // A copy, so that the fault switch is asked of the simulated start alone and the shared list
    // stays as it is.
    std::vector<ArgSpec> start_args = kRequestArgs;
    start_args.push_back({"injectFault", ArgType::Bool});
    table.add({"flash_start", start_args, flash_start});
    std::vector<ArgSpec> real_args = kRequestArgs;
    // Both may be left out and then count as false, through optional_flag.
    real_args.push_back({"backup", ArgType::Bool, true});
    real_args.push_back({"force", ArgType::Bool, true});
    table.add({"flash_start_real", real_args, flash_start_real});
    table.add({"flash_preview", kRequestArgs, flash_preview});
    table.add({"flash_check", {{"path", ArgType::Path}, {"mode", ArgType::Text}}, flash_check});
    table.add({"flash_status", {}, flash_status});
    table.add({"flash_abort", {}, flash_abort});
    table.add({"flash_apply", {}, flash_apply});
    table.add({"list_ports", {{"real", ArgType::Bool}}, list_ports});
}

}  // namespace tavro

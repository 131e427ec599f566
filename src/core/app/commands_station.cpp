// The flash station's commands: start many devices, follow them, abort one or all.
#include <fmt/format.h>

#include "core/app/app_flash.hpp"
#include "core/app/app_texts.hpp"
#include "core/app/commands.hpp"
#include "core/common/path_text.hpp"
#include "core/firmware/loader.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/pinned_image.hpp"
#include "core/flash/preflight.hpp"
#include "core/flash/station.hpp"

namespace tavro {
namespace {

// Needs only the app's folders and not the AppState, so station_start can call it before taking
// the lock.
std::filesystem::path station_log_path(const App& app) { return app.folders.data.settings / kStationLogName; }

// Does the slow work first (private copy, firmware parsing, asking Python for its tool version)
// and enters the state only to check for a running flash, start the station and store it.
Result<Json> station_start(App& app, const Args& args) {
    TAVRO_TRY(const FlashMode mode, parse_flash_mode(args.text("mode")));
    StationStart start;
    start.request = {args.text("path"), args.texts("ports"), mode};
    // Comes before the copy is made, so a bad request ends without touching the image file.
    TAVRO_TRY_VOID(check_station_request(start.request));
    // Every device is written from one private copy taken now, and the records name its digest.
    TAVRO_TRY(const std::shared_ptr<PinnedImage> image, pin_image(start.request.path));
    // Reading the file happens before the lock, as for a single flash.
    const Result<FirmwareInfo> firmware = load(image->file);
    // A file that does not load as firmware does not end the start here: the failed result itself
    // goes to preflight_report, and its warnings are kept.
    start.warnings = preflight_report(firmware, mode).warnings;
    start.sha256 = image->sha256;
    start.log_path = station_log_path(app);
    JobRequest request;
    request.python = python_program();
    request.version = app.esptool_versions.learn(request.python);  // starts Python: before the lock
    request.force = args.has("force") && args.boolean("force");
    request.backup = args.has("backup") && args.boolean("backup");
    request.backups_root = backups_root(app);
    request.mode = mode;
    request.image = image;
    request.shown_path = start.request.path;
    // True only when the file loaded as firmware and holds at least one image.
    request.plaintext = firmware && !firmware->images.empty();
    // A missing, zero or negative "boot_wait" leaves the boot check unset, and "boot_line" then
    // has no effect.
    if (args.has("boot_wait") && args.int64("boot_wait") > 0) {
        BootCheck check;
        // The wait is capped at ten minutes: 3600 becomes 600 seconds.
        check.limit = std::chrono::seconds(std::min<std::int64_t>(args.int64("boot_wait"), 600));
        // An empty line keeps the start line that BootCheck begins with.
        if (args.has("boot_line") && !args.text("boot_line").empty()) check.start_line = args.text("boot_line");
        start.boot_check = std::move(check);
    }
    // A port still held by the serial monitor could not be used for flashing. This runs before
    // with_state because release_monitor_port enters the state itself.
    for (const std::string& port : start.request.ports) release_monitor_port(app, port);

    return with_state(app, [&](AppState& state) -> Result<Json> {
        // A simulated flash does not block the station; only a running flash on a real device
        // does.
        if (state.flash.running() && state.flash.real()) return fail(kSingleFlashRunning);
        // This check and the assignment to state.station share one hold of the state lock, so two
        // starts cannot both pass.
        if (station_running(state)) return fail(kStationBusy);
        // Each port gets its own copy of the request with just the port changed. The copies share
        // one pinned image through the shared pointer, so the file is not duplicated per device.
        auto station = start_station(std::move(start), [&](const std::string& port) {
            JobRequest one = request;
            one.port = port;
            return one;
        });
        state.station = station;
        // The station has its own lock, taken here while the state lock is held. The order is
        // state first, station second; entering with_state while holding the station could
        // deadlock.
        TAVRO_TRY(auto held, station->lock());
        return held->view();
    });
}

// The station of the last start (none before), taken under the state lock and used outside it.
Result<std::shared_ptr<SharedStation>> current_station(App& app) {
    return with_state(app,
                      [](AppState& state) -> Result<std::shared_ptr<SharedStation>> { return state.station; });
}

Result<Json> station_status(App& app, const Args&) {
    TAVRO_TRY(const std::shared_ptr<SharedStation> station, current_station(app));
    if (!station) return empty_station_view();
    TAVRO_TRY(auto held, station->lock());
    // Polling moves the station on: it is advanced before the view is made, so the answer shows
    // the newest progress. station_abort does not advance it.
    held->advance();
    return held->view();
}

Result<Json> station_abort(App& app, const Args& args) {
    std::optional<std::string> port;
    // Without a port the optional stays empty, which asks the station to abort all its devices.
    if (args.has("port")) port = args.text("port");
    TAVRO_TRY(const std::shared_ptr<SharedStation> station, current_station(app));
    if (!station) return empty_station_view();
    TAVRO_TRY(auto held, station->lock());
    if (!held->abort(port)) return fail(fmt::format(kStationNoSuchPort, *port));
    return held->view();
}

}  // namespace

// The "ports" list is read with texts() and the single "port" of an abort with text(), so their
// types here must stay PortList and Port.
void add_station_commands(CommandTable& table) {
    table.add({"station_start",
               {{"path", ArgType::Path},
                {"ports", ArgType::PortList},
                {"mode", ArgType::Text},
                {"backup", ArgType::Bool, true},
                {"force", ArgType::Bool, true},
                {"boot_wait", ArgType::Int64, true},
                {"boot_line", ArgType::Text, true}},
               station_start});
    table.add({"station_status", {}, station_status});
    table.add({"station_abort", {{"port", ArgType::Port, true}}, station_abort});
}

}  // namespace tavro

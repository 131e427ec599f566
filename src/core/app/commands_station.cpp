// The flash station's commands: start many devices, follow them, abort one or all.
#include <fmt/format.h>

#include <fstream>

#include "core/app/app_flash.hpp"
#include "core/app/app_texts.hpp"
#include "core/app/commands.hpp"
#include "core/common/digests.hpp"
#include "core/common/path_text.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/preflight.hpp"
#include "core/flash/station.hpp"

namespace tavro {
namespace {

// The image's digest for the records; the caller holds no lock (the file may be large).
Result<std::string> file_sha256(const std::string& path) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) return fail(kFirmwareMissing);
    Sha256 digest;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) return fail(kFirmwareMissing);
    return digest.hex();
}

std::filesystem::path station_log_path(const App& app) { return app.folders.data.settings / kStationLogName; }

Result<Json> station_start(App& app, const Args& args) {
    TAVRO_TRY(const FlashMode mode, parse_flash_mode(args.text("mode")));
    StationStart start;
    start.request = {args.text("path"), args.texts("ports"), mode};
    TAVRO_TRY_VOID(check_station_request(start.request));
    // Reading the file happens before the lock, as for a single flash.
    start.warnings = preflight_check(start.request.path, mode).warnings;
    TAVRO_TRY(start.sha256, file_sha256(start.request.path));
    start.log_path = station_log_path(app);
    if (args.has("boot_wait") && args.int64("boot_wait") > 0) {
        BootCheck check;
        check.limit = std::chrono::seconds(std::min<std::int64_t>(args.int64("boot_wait"), 600));
        if (args.has("boot_line") && !args.text("boot_line").empty()) check.start_line = args.text("boot_line");
        start.boot_check = std::move(check);
    }
    const std::string python = python_program();
    const auto version = app.esptool_versions.learn(python);  // starts Python: before the lock
    for (const std::string& port : start.request.ports) release_monitor_port(app, port);

    return with_state(app, [&](AppState& state) -> Result<Json> {
        if (state.flash.running() && state.flash.real()) return fail(kSingleFlashRunning);
        if (station_running(state)) return fail(kStationBusy);
        const std::string path = start.request.path;
        auto station = start_station(std::move(start), [&](const std::string& port) {
            return esptool_command(python, port, mode, path, version);
        });
        state.station = station;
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
    held->advance();
    return held->view();
}

Result<Json> station_abort(App& app, const Args& args) {
    std::optional<std::string> port;
    if (args.has("port")) port = args.text("port");
    TAVRO_TRY(const std::shared_ptr<SharedStation> station, current_station(app));
    if (!station) return empty_station_view();
    TAVRO_TRY(auto held, station->lock());
    if (!held->abort(port)) return fail(fmt::format(kStationNoSuchPort, *port));
    return held->view();
}

}  // namespace

void add_station_commands(CommandTable& table) {
    table.add({"station_start",
               {{"path", ArgType::Path},
                {"ports", ArgType::PortList},
                {"mode", ArgType::Text},
                {"boot_wait", ArgType::Int64, true},
                {"boot_line", ArgType::Text, true}},
               station_start});
    table.add({"station_status", {}, station_status});
    table.add({"station_abort", {{"port", ArgType::Port, true}}, station_abort});
}

}  // namespace tavro

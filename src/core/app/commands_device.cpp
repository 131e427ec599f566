// Looking at a real device before writing it, and the backups taken before each write.
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "core/app/app_flash.hpp"
#include "core/app/commands.hpp"
#include "core/app/view.hpp"
#include "core/common/text.hpp"
#include "core/flash/backup_store.hpp"
#include "core/flash/device_card.hpp"
#include "core/flash/device_program.hpp"
#include "core/flash/esptool.hpp"
#include "core/flash/esptool_run.hpp"
#include "core/flash/flash_session.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

// esptool gives up connecting by itself well before this; a device that keeps answering slowly
// does not hold the command for ever.
constexpr std::chrono::seconds kProbeLimit{120};
constexpr std::chrono::milliseconds kProbePoll{20};

// A simulated flash does not stop a probe, but a running station does, whichever port is asked
// about. station_running takes the station's lock inside the application lock, the order its
// callers must keep.
Result<void> refuse_while_flashing(App& app) {
    return with_state(app, [](AppState& state) -> Result<void> {
        if ((state.flash.running() && state.flash.real()) || station_running(state)) return fail(kDeviceBusy);
        return {};
    });
}

// Runs the device program to its end and reads its answer; fails with esptool's first error line
// and the hint for it.
Result<DeviceCard> probe(const std::string& port) {
    TAVRO_TRY(RealRun run, start_esptool(device_program_command(python_program(), port, DeviceAction::Probe)));
    std::string answer;
    std::string error;
    std::string hint;
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
    const std::string_view prefix = kDeviceLinePrefix;
    // The end is tested before the deadline, so an answer drained together with the end counts
    // even when it comes late.
    for (;;) {
        const bool done = drain_esptool(
            run,
            [&](LineEntry& entry) {
                // The answer is kept out of `last`, so it is never quoted as the reason of a
                // failure. If several such lines come, the last one wins.
                if (entry.line.starts_with(prefix)) {
                    answer = entry.line.substr(prefix.size());
                    return;
                }
                // `error` and `hint` keep the first one seen, `last` the most recent line that is
                // not blank.
                if (entry.error && error.empty()) error = entry.line;
                if (entry.hint && hint.empty()) hint = *entry.hint;
                if (!trim_space(entry.line).empty()) last = entry.line;
            },
            [](const LineEntry&) {});
        if (done) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill_esptool(run);
            return fail(fmt::format(kDeviceProbeTimeout, kProbeLimit.count()));
        }
        std::this_thread::sleep_for(kProbePoll);
    }
    const int code = run.exit_code->load();
    // Exit code 0 without an answer line is a failure too. The reason is the first error, else the
    // last line that said something, else a text with the code: with code 2, no error and
    // "Connecting..." as the last line, the user reads "Connecting...".
    if (code != 0 || answer.empty()) {
        std::string why = !error.empty() ? error : !last.empty() ? last : fmt::format(kDeviceAnswerMissing, code);
        if (!hint.empty()) why += "\n" + hint;
        return fail(fmt::format(kDeviceProbeFailed, why));
    }
    auto parsed = parse_device_answer(answer);
    if (!parsed) return fail(fmt::format(kDeviceProbeFailed, parsed.error()));
    return device_card(port, *parsed);
}

Result<Json> device_probe(App& app, const Args& args) {
    const std::string port = args.text("port");
    // Only the test trims; the port is passed on as it was given.
    if (trim_space(port).empty()) return fail(kNoRealPort);
    TAVRO_TRY_VOID(refuse_while_flashing(app));
    TAVRO_TRY(const DeviceCard card, probe(port));
    return to_json(card);
}

Result<Json> backup_list(App& app, const Args& args) {
    std::optional<std::string> mac;
    // Lower-cased before the lookup, so AA:BB:CC:DD:EE:FF asks for aa:bb:cc:dd:ee:ff. Without the
    // argument the filter stays unset.
    if (args.has("mac")) mac = ascii_lower(args.text("mac"));
    Json list = Json::array();
    for (const BackupRecord& record : list_backups(backups_root(app), mac)) list.push_back(to_json(record));
    return list;
}

Result<Json> backup_restore(App& app, const Args& args) {
    const std::string id = args.text("id");
    const std::string port = args.text("port");
    if (trim_space(port).empty()) return fail(kNoRealPort);
    // Every region file must still be what was read from the device: checked before the lock.
    TAVRO_TRY(BackupRecord record, read_backup(backups_root(app), id, true));
    TAVRO_TRY(const auto folder, backup_folder_of(backups_root(app), id));
    JobRequest request;
    request.python = python_program();
    // Learning the version may start Python, so it happens before the lock.
    request.version = app.esptool_versions.learn(request.python);
    request.port = port;
    // has() must come first: reading an absent key throws.
    request.force = args.has("force") && args.boolean("force");
    request.backups_root = backups_root(app);
    request.restore = std::move(record);
    request.restore_folder = folder;
    const std::string name = fmt::format(kRestoreName, id);
    return with_state(app, [&](AppState& state) -> Result<Json> {
        // These checks and the start share one lock, so two requests cannot both find the session
        // free. The old session is replaced only after start_real succeeded; on a refusal or
        // failure it stays, and so does the message.
        if (state.flash.running()) return fail(kFlashBusy);
        if (station_running(state)) return fail(kStationRunning);
        TAVRO_TRY(auto session, FlashSession::start_real(name, std::move(request)));
        session.name = name;
        state.flash = std::move(session);
        // An old boot text left here would be shown by sync_flash_message as the outcome once this
        // restore succeeds.
        state.device_boot.reset();
        state.message = flash_started_message(state.flash);
        return to_json(state.flash.view());
    });
}

Result<Json> backup_delete(App& app, const Args& args) {
    // A failed deletion returns here, so the id is echoed only for a backup that was deleted.
    TAVRO_TRY_VOID(delete_backup(backups_root(app), args.text("id")));
    return Json::object({{"deleted", args.text("id")}});
}

}  // namespace

// The `true` in a spec marks an argument that may be left out; the handlers ask has() before they
// read one.
void add_device_commands(CommandTable& table) {
    table.add({"device_probe", {{"port", ArgType::Port}}, device_probe});
    table.add({"backup_list", {{"mac", ArgType::Text, true}}, backup_list});
    table.add({"backup_restore",
               {{"id", ArgType::Text}, {"port", ArgType::Port}, {"force", ArgType::Bool, true}},
               backup_restore});
    table.add({"backup_delete", {{"id", ArgType::Text}}, backup_delete});
}

}  // namespace tavro

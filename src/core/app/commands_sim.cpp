// The simulator commands: each changes the simulated device and answers with a fresh view.
#include <fmt/format.h>

#include <optional>

#include "core/app/app_flash.hpp"
#include "core/app/app_texts.hpp"
#include "core/app/app_upgrade.hpp"
#include "core/app/commands.hpp"
#include "core/app/view.hpp"
#include "core/common/path_text.hpp"
#include "core/screen/bmp.hpp"

namespace tavro {
namespace {

// Matches the exact lower-case names; any other text, "OK" included, gives nullopt, which
// press_key turns into an error.
std::optional<Key> parse_key(const std::string& text) {
    if (text == "ok") return Key::Ok;
    if (text == "up") return Key::Up;
    if (text == "down") return Key::Down;
    if (text == "reset") return Key::Reset;
    return std::nullopt;
}

// Redraws and answers: the common ending of every simulator command.
Json rendered_view(AppState& state) {
    // The frame is drawn before the view is made, so the view shows the change the command just
    // made. The frame also stays in the state, where save_snapshot picks it up.
    state.sim.render(state.frame);
    return make_view(state);
}

// The page's 100 ms poll moves everything on: the flash session, the outcome
// messages of flashes and downloads (a download's wins), the carousel, the screen.
Result<Json> tick(App& app, const Args&) {
    return with_state(app, [](AppState& state) -> Result<Json> {
        // Advanced before the messages are synced, so they reflect where the flash stands after
        // this tick and not before it.
        state.flash.advance();
        sync_flash_message(state);
        sync_download_message(state);
        // Pausing holds back just the carousel step; flashes, messages and the redraw go on.
        if (!state.sim.paused) state.sim.carousel_step();
        return rendered_view(state);
    });
}

Result<Json> press_key(App& app, const Args& args) {
    const std::string text = args.text("key");
    // Parsed before the state is entered, so an unknown key changes neither the simulator nor its
    // message.
    const std::optional<Key> key = parse_key(text);
    if (!key) return fail(fmt::format(kUnknownKey, text));
    return with_state(app, [&](AppState& state) -> Result<Json> {
        state.sim.key(*key);
        state.message = fmt::format(kKeyPressed, key_label(*key), key_line(*key));
        return rendered_view(state);
    });
}

// Sends the same key as press_key with "reset", but leaves its own message.
Result<Json> reset_sim(App& app, const Args&) {
    return with_state(app, [](AppState& state) -> Result<Json> {
        state.sim.key(Key::Reset);
        state.message = kSimReset;
        return rendered_view(state);
    });
}

Result<Json> set_paused(App& app, const Args& args) {
    const bool paused = args.boolean("paused");
    return with_state(app, [&](AppState& state) -> Result<Json> {
        // The flag takes effect in tick, which reads it before each carousel step; this command
        // does not step the carousel itself.
        state.sim.paused = paused;
        state.message = paused ? kCarouselPaused : kCarouselResumed;
        return rendered_view(state);
    });
}

Result<Json> set_time_offset(App& app, const Args& args) {
    const std::int64_t minutes = args.int64("minutes");
    return with_state(app, [&](AppState& state) -> Result<Json> {
        // Replaces the earlier offset instead of adding to it: 60 followed by 30 leaves 30.
        state.sim.offset_minutes = minutes;
        state.message = fmt::format(kTimeOffsetSet, minutes);
        return rendered_view(state);
    });
}

// Does not enter with_state here: load_and_switch gets the app together with the finished message
// text.
Result<Json> load_firmware(App& app, const Args& args) {
    const fs::path path = path_from_utf8(args.text("path"));
    return load_and_switch(app, path, fmt::format(kFirmwareLoaded, path_name(path)));
}

Result<Json> save_snapshot(App& app, const Args& args) {
    const fs::path path = path_from_utf8(args.text("path"));
    return with_state(app, [&](AppState& state) -> Result<Json> {
        // Writes the frame as the last render left it, without drawing again. Holding the state
        // during the write keeps a tick from redrawing the frame halfway through. Success answers
        // null, not a view.
        TAVRO_TRY_VOID(write_bmp(state.frame, path));
        return Json(nullptr);
    });
}

}  // namespace

// Each name is the `cmd` text of a request, and the argument names must match the ones the
// handlers read, such as "minutes" in set_time_offset.
void add_sim_commands(CommandTable& table) {
    table.add({"tick", {}, tick});
    table.add({"press_key", {{"key", ArgType::Text}}, press_key});
    table.add({"reset_sim", {}, reset_sim});
    table.add({"set_paused", {{"paused", ArgType::Bool}}, set_paused});
    table.add({"set_time_offset", {{"minutes", ArgType::Int64}}, set_time_offset});
    table.add({"load_firmware", {{"path", ArgType::Path}}, load_firmware});
    table.add({"save_snapshot", {{"path", ArgType::Path}}, save_snapshot});
}

}  // namespace tavro

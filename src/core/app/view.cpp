#include "core/app/view.hpp"

#include "core/app/app_upgrade.hpp"
#include "core/firmware/fw_view.hpp"

namespace tavro {

Json make_view(AppState& state) {
    const SimState& sim = state.sim;
    Json view = Json::object();
    view["png"] = state.png.base64_png(state.frame);
    view["status"] = sim.status_line();
    view["message"] = state.message;
    view["kind"] = kind_name(sim.kind);
    view["kind_label"] = kind_label(sim.kind);
    view["index"] = sim.index;
    view["total"] = sim.total;
    view["phase"] = static_cast<std::uint64_t>(sim.phase);
    view["last_key"] = sim.last_key;
    view["paused"] = sim.paused;
    // The details ride along so that the page can show integrity and layout without a command of
    // its own; they were gathered at load time, so this only formats them.
    view["firmware"] = state.firmware ? fw_view_with_details(*state.firmware) : Json(nullptr);
    view["flash"] = to_json(state.flash.view());
    view["upgrade"] = upgrade_view(state);
    return view;
}

void switch_firmware(AppState& state, FirmwareInfo firmware) {
    state.sim = SimState::start(firmware.kind);
    state.firmware = std::move(firmware);
    state.sim.render(state.frame);
}

Result<Json> load_and_switch(App& app, const std::filesystem::path& path, const std::string& message) {
    TAVRO_TRY(auto loaded, load(path));
    return with_state(app, [&](AppState& state) -> Result<Json> {
        switch_firmware(state, std::move(loaded));
        state.message = message;
        return make_view(state);
    });
}

}  // namespace tavro

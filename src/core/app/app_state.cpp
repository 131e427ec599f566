#include "core/app/app_state.hpp"

namespace tavro {

AppState make_default_state(const Folders& folders) {
    AppState state;
    state.frame.fill(0xFF);
    state.sim.render(state.frame);
    state.upgrade = UpgradeSession::in_folder(folders.program_folder());
    return state;
}

}  // namespace tavro

/*
 * Builds the state the program starts with, its first frame already rendered by the simulator.
 */
#include "core/app/app_state.hpp"

namespace tavro {

AppState make_default_state(const Folders& folders) {
    AppState state;
    state.frame.fill(0xFF);
    state.sim.render(state.frame);
    state.upgrade = UpgradeSession::in_folders(folders.data);
    return state;
}

}  // namespace tavro

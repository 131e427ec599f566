#include "core/app/app_state.hpp"

namespace tavro {

AppState make_default_state(const Folders& folders) {
    AppState state;
    state.upgrade = UpgradeSession::in_folder(folders.program_folder());
    return state;
}

}  // namespace tavro

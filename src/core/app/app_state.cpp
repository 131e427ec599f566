#include "core/app/app_state.hpp"

namespace tavro {

AppState make_default_state(const Folders& /*folders*/) {
    return AppState{};
}

}  // namespace tavro

#pragma once
// The upgrade center as the rest of the application sees it.
#include "core/app/app_state.hpp"
#include "core/common/json.hpp"

namespace tavro {

// The "upgrade" key of the View; call with the AppState lock held.
Json upgrade_view(const AppState& state);

// One step of tick: announces a failed or a finished, not yet consumed download
// in the application message, unless the message already tells it.
void sync_download_message(AppState& state);

}  // namespace tavro
